/*
 * Serves every Backend question from in-memory volumes, keyed in upper case and guarded by one
 * recursive mutex. A device path "X:\NAME" is split into a letter and an upper-case name, and file
 * reads and writes run outside that mutex under each file's own lock. Every question about a
 * drive's type, label or files records its letter in examined_, while logical_drives records none.
 * Drive locks are in-process mutexes kept per letter, unless refuse_lock has barred the letter.
 */
#include "device/memory_backend.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace platform {

namespace {

// Letters are keyed in upper case, as drive letters know no case.
char upper(char c) {
    // The cast to unsigned char keeps negative char values in the range std::toupper accepts.
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upper(std::string text) {
    for (char& c : text)
        c = upper(c);
    return text;
}

// "G:\NAME" -> ('G', "NAME"); false for anything else.
bool split_device_path(const std::string& path, char& letter, std::string& name) {
    // "g:/dump.rom" passes as ('G', "DUMP.ROM"); "G:" or "G:x" fail the shape test, and "1:\A"
    // fails the letter test.
    if (path.size() < 4 || path[1] != ':' || (path[2] != '\\' && path[2] != '/'))
        return false;
    letter = upper(path[0]);
    if (letter < 'A' || letter > 'Z')
        return false;
    name = upper(path.substr(3));
    return !name.empty();
}

}  // namespace

long BytesFile::read(uint32_t offset, void* buf, size_t len) {
    std::lock_guard<std::mutex> hold(mutex_);
    // With 10 bytes, offset 8 and len 5, two bytes are copied and 2 returned; offset 10 or more
    // returns 0.
    if (offset >= bytes_.size())
        return 0;
    const size_t count = std::min(len, bytes_.size() - offset);
    std::memcpy(buf, bytes_.data() + offset, count);
    return static_cast<long>(count);
}

long BytesFile::write(const void* buf, size_t len) {
    std::lock_guard<std::mutex> hold(mutex_);
    const auto* bytes = static_cast<const uint8_t*>(buf);
    // The whole contents are replaced, never appended to, as a create-or-truncate write would.
    bytes_.assign(bytes, bytes + len);
    return static_cast<long>(len);
}

std::vector<uint8_t> BytesFile::bytes() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return bytes_;
}

Volume& MemoryBackend::add_volume(char letter, Volume volume) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // Names are re-keyed in upper case; two names differing only in case collapse into one, the
    // later in map order winning.
    std::map<std::string, std::shared_ptr<VolumeFile>> files;
    for (auto& entry : volume.files)
        files[upper(entry.first)] = entry.second;
    volume.files = std::move(files);
    // The returned reference lives in the map node and stays valid until the letter is removed or
    // replaced.
    return volumes_[upper(letter)] = std::move(volume);
}

void MemoryBackend::remove_volume(char letter) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    volumes_.erase(upper(letter));
}

Volume* MemoryBackend::volume(char letter) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return find(letter);
}

// Callers hold mutex_.
Volume* MemoryBackend::find(char letter) {
    auto it = volumes_.find(upper(letter));
    return it == volumes_.end() ? nullptr : &it->second;
}

void MemoryBackend::note(char letter) {
    examined_.push_back(letter);
}

std::shared_ptr<VolumeFile> MemoryBackend::file(const std::string& device_path) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    char letter = 0;
    std::string name;
    if (!split_device_path(device_path, letter, name))
        return nullptr;
    Volume* vol = find(letter);
    if (!vol)
        return nullptr;
    auto it = vol->files.find(name);
    return it == vol->files.end() ? nullptr : it->second;
}

uint32_t MemoryBackend::logical_drives() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    uint32_t bits = 0;
    for (const auto& entry : volumes_)
        bits |= 1u << (entry.first - 'A');
    return bits;
}

bool MemoryBackend::is_removable(char letter) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    note(letter);
    Volume* vol = find(letter);
    return vol && vol->removable;
}

bool MemoryBackend::volume_label(char letter, char* label, size_t size) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    note(letter);
    Volume* vol = find(letter);
    if (!vol || vol->label_fails || size == 0)
        return false;
    // A label "STICK" with size 4 becomes "STI" plus the terminating NUL.
    const size_t count = std::min(vol->label.size(), size - 1);
    std::memcpy(label, vol->label.data(), count);
    label[count] = 0;
    return true;
}

long MemoryBackend::read_uncached(const char* path, uint32_t offset, void* buf, size_t len) {
    std::shared_ptr<VolumeFile> target;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        char letter = 0;
        std::string name;
        if (split_device_path(path, letter, name))
            note(letter);
        // file() takes mutex_ again on this thread, which the recursive mutex allows; the letter
        // is noted even when no such volume or file exists.
        target = file(path);
    }
    // The file answers outside the lock: an emulated device may take its time.
    return target ? target->read(offset, buf, len) : -1;
}

long MemoryBackend::write_device_file(const char* path, const void* buf, size_t len) {
    std::shared_ptr<VolumeFile> target;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        char letter = 0;
        std::string name;
        if (!split_device_path(path, letter, name))
            return -1;
        note(letter);
        Volume* vol = find(letter);
        if (!vol)
            return -1;
        // A missing name gets a fresh empty BytesFile, so a write creates the file as the real
        // backends do.
        auto& slot = vol->files[name];
        if (!slot)
            slot = std::make_shared<BytesFile>();
        target = slot;
    }
    return target->write(buf, len);
}

bool MemoryBackend::save_local_file(const char* path, const void* buf, size_t len) {
    return native().save_local_file(path, buf, len);
}

namespace {

class MutexLock : public DriveLock {
public:
    explicit MutexLock(std::mutex& mutex) : hold_(mutex, std::defer_lock) {}
    // Only kTaken or kBusy ever result; the unique_lock releases a taken mutex when this object is
    // destroyed.
    Attempt try_take() override { return hold_.try_lock() ? Attempt::kTaken : Attempt::kBusy; }

private:
    std::unique_lock<std::mutex> hold_;
};

}  // namespace

std::unique_ptr<DriveLock> MemoryBackend::drive_lock(char letter, std::string& where) {
    where.clear();
    const char key = upper(letter);
    std::mutex* lock = nullptr;
    {
        std::lock_guard<std::recursive_mutex> hold(mutex_);
        if (!find(letter))
            return nullptr;
        const auto refused = refused_locks_.find(key);
        if (refused != refused_locks_.end()) {
            where = refused->second;
            return nullptr;
        }
        // Entries are never erased, so the mutex outlives remove_volume and keeps locks made
        // earlier working.
        lock = &drive_locks_[key];
    }
    return std::make_unique<MutexLock>(*lock);
}

void MemoryBackend::refuse_lock(char letter, const std::string& where) {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    // remove_volume leaves the refusal in place.
    refused_locks_[upper(letter)] = where;
}

std::vector<char> MemoryBackend::examined() const {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    return examined_;
}

void MemoryBackend::clear_examined() {
    std::lock_guard<std::recursive_mutex> hold(mutex_);
    examined_.clear();
}

}  // namespace platform
