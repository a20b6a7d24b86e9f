/*
 * Runs the emulator program as a child that serves one cartridge at a mount point, and undoes both
 * on stop or destruction. start polls every 20 ms until DUMP.ROM shows there; stop ends the child,
 * then lazily unmounts the point if its files still show.
 */
#include "bench/mounted_device.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStringList>
#include <QThread>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kMountWaitMs = 10000;

bool mounted(const std::string& mount_point) {
    return QFileInfo::exists(QString::fromStdString(mount_point + "/DUMP.ROM"));
}

}  // namespace

MountedDevice::~MountedDevice() {
    stop();
}

bool MountedDevice::start(const std::string& program, const std::string& console, const std::string& mapper,
                          const std::string& rom_file, const std::string& mount_point, std::string& error) {
    QStringList arguments = {"--console", QString::fromStdString(console), "--rom",
                             QString::fromStdString(rom_file)};
    if (!mapper.empty())
        arguments << "--mapper" << QString::fromStdString(mapper);
    arguments << QString::fromStdString(mount_point);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start(QString::fromStdString(program), arguments);
    if (!process_.waitForStarted()) {
        error = "orvane-emu did not start: " + process_.errorString().toStdString();
        return false;
    }
    // Kept before the wait, so that the stop after a timeout also unmounts a mount that showed
    // late.
    mount_point_ = mount_point;
    QElapsedTimer waited;
    waited.start();
    while (!mounted(mount_point)) {
        if (process_.state() == QProcess::NotRunning || waited.elapsed() > kMountWaitMs) {
            error = "orvane-emu did not mount " + mount_point;
            stop();
            return false;
        }
        QThread::msleep(20);
        // A zero wait lets QProcess notice an exited child without blocking, so the NotRunning
        // test can end the wait early.
        process_.waitForFinished(0);
    }
    return true;
}

void MountedDevice::stop() {
    if (process_.state() != QProcess::NotRunning) {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    // Tested after the child has ended, because its files can still show; a failed unmount is only
    // reported.
    if (!mount_point_.empty() && mounted(mount_point_)) {
        const std::string unmount = "fusermount3 -uz '" + mount_point_ + "' 2>/dev/null";
        if (std::system(unmount.c_str()) != 0)
            std::fprintf(stderr, "karvex-bench: could not unmount %s\n", mount_point_.c_str());
    }
    // Cleared so that a later stop, such as the destructor's, neither tests nor unmounts the point
    // again.
    mount_point_.clear();
}
