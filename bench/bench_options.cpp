/*
 * Reads the benchmark's options from the arguments. Each option that takes a value consumes the
 * next argument, and parsing stops with false at the first argument it does not know.
 */
#include "bench/bench_options.h"

#include <QString>

const char* const kUsage =
    "usage: karvex-bench [--runs N] [--family NAME[,NAME...]] [--path in-process|mounted|both] [--work DIR]\n"
    "                    [--emulator FILE] [--no-gui] [--keep]";

#ifdef ORVANE_EMU_PATH
// Comes from the build's ORVANE_EMU_PATH definition. Without it the default is empty, and
// Options::emulator stays empty unless --emulator is given.
const char* const kDefaultEmulator = ORVANE_EMU_PATH;
#else
const char* const kDefaultEmulator = "";
#endif

namespace {

std::vector<std::string> split(const QString& text) {
    std::vector<std::string> parts;
    // Empty parts are dropped: "md,,sms" gives md and sms.
    for (const QString& part : text.split(',', Qt::SkipEmptyParts))
        parts.push_back(part.toStdString());
    return parts;
}

}  // namespace

bool parse_options(const QStringList& arguments, Options& options) {
    for (int i = 0; i < arguments.size(); ++i) {
        const QString arg = arguments[i];
        // An option that wants a value but comes last falls through to the final else and fails
        // the parse.
        const bool has_value = i + 1 < arguments.size();
        if (arg == "--runs" && has_value) {
            // Text that is not a number converts to 0, so it is rejected along with any count
            // below 1.
            options.runs = arguments[++i].toInt();
            if (options.runs < 1)
                return false;
        } else if (arg == "--family" && has_value) {
            // A second --family replaces the first list instead of adding to it.
            options.families = split(arguments[++i]);
        } else if (arg == "--path" && has_value) {
            const QString path = arguments[++i];
            options.in_process = path == "in-process" || path == "both";
            options.mounted = path == "mounted" || path == "both";
            if (!options.in_process && !options.mounted)
                return false;
        } else if (arg == "--work" && has_value) {
            options.work = arguments[++i].toStdString();
        } else if (arg == "--emulator" && has_value) {
            options.emulator = arguments[++i].toStdString();
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--no-gui") {
            options.gui = false;
        } else {
            return false;
        }
    }
    return true;
}
