/*
 * Turns measured and GUI reports into the single "result KEY=VALUE ..." line a child prints, reads
 * that line back in the parent, and builds and parses the argument lists that start each kind of
 * child. Each report has one field walk, which a Writer uses to print and a Reader uses to parse,
 * so both ends use the same keys. The Reader marks the line incomplete when the walk asks for a
 * key the line lacks. Argument building and reading share side_name, path_name and crc_text, so
 * the child parses exactly what the parent formats.
 */
#include "bench/child_protocol.h"

#include <QLatin1String>

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

// The fields of each report, in the order of its line; a writer and a reader walk the same list.
template <class Report, class Visitor>
void measured_fields(Report& report, Visitor& visit) {
    // The third argument is the number of decimals the Writer prints, and the Reader ignores it;
    // nine decimals keep nanoseconds in these second values.
    visit.number("client", report.client, 9);
    visit.number("floor", report.floor, 9);
    visit.number("fastest_client", report.fastest_client, 9);
    visit.number("fastest_floor", report.fastest_floor, 9);
    visit.number("thread", report.thread, 9);
    visit.count("peak_kib", report.peak_kib);
    visit.count("base_kib", report.base_kib);
    visit.count("emulator_kib", report.emulator_kib);
    // Lists print as comma-separated values with six decimals each, or as "-" when empty.
    visit.list("ratios", report.ratios);
    visit.list("cpu_ratios", report.cpu_ratios);
    visit.list("quiet_ratios", report.quiet_ratios);
}

template <class Report, class Visitor>
void gui_fields(Report& report, Visitor& visit) {
    // GUI times are in milliseconds, so three decimals keep microseconds.
    visit.number("max_ms", report.max_ms, 3);
    visit.number("p99_ms", report.p99_ms, 3);
    visit.count("ticks", report.ticks);
    visit.number("seconds", report.seconds, 3);
    visit.count("peak_kib", report.peak_kib);
    visit.count("base_kib", report.base_kib);
    visit.count("emulator_kib", report.emulator_kib);
}

constexpr const char* kResult = "result";
constexpr const char* kError = "error ";
constexpr const char* kNone = "-";  // an empty list, so that no field is empty

class Writer {
public:
    void number(const char* key, double value, int decimals) {
        char text[64];
        // For example, number("client", 0.0123456789, 9) appends " client=0.012345679".
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        add(key, text);
    }
    void count(const char* key, uint64_t value) { add(key, std::to_string(value)); }
    void list(const char* key, const std::vector<double>& values) {
        std::string text;
        for (double value : values) {
            char number[32];
            // A comma goes before every value except the first, so {1.5, 2} becomes
            // "1.500000,2.000000".
            std::snprintf(number, sizeof number, "%s%.6f", text.empty() ? "" : ",", value);
            text += number;
        }
        add(key, text.empty() ? kNone : text);
    }

    // Starts as "result", and each add appends " key=value", which gives the line that read_report
    // recognizes.
    std::string line = kResult;

private:
    void add(const char* key, const std::string& value) { line += std::string(" ") + key + "=" + value; }
};

class Reader {
public:
    explicit Reader(const QString& line) {
        // Splitting on spaces works because every value is a formatted number without spaces.
        // Words that have no '=' after their first character, such as the leading "result", add no
        // field.
        const QStringList words = line.split(' ', Qt::SkipEmptyParts);
        // Only a line headed by "result" starts out complete; later field lookups can only clear
        // the flag.
        complete = !words.isEmpty() && words.first() == kResult;
        for (const QString& word : words) {
            const int equals = word.indexOf('=');
            if (equals > 0)
                fields_[word.left(equals)] = word.mid(equals + 1);
        }
    }
    void number(const char* key, double& value, int) {
        if (const QString* text = field(key))
            value = text->toDouble();
    }
    void count(const char* key, uint64_t& value) {
        if (const QString* text = field(key))
            value = text->toULongLong();
    }
    void list(const char* key, std::vector<double>& values) {
        values.clear();
        if (const QString* text = field(key)) {
            for (const QString& value : text->split(',', Qt::SkipEmptyParts)) {
                // An empty list travels as "-", which adds no values here, so an empty vector
                // comes back empty.
                if (value != kNone)
                    values.push_back(value.toDouble());
            }
        }
    }

    bool complete;  // a result line with every field the walk asked for

private:
    // A missing key leaves the report's value untouched and clears complete, so read_report
    // answers neither.
    const QString* field(const char* key) {
        const auto found = fields_.find(QString::fromLatin1(key));
        if (found == fields_.end()) {
            complete = false;
            return nullptr;
        }
        return &found->second;
    }

    std::map<QString, QString> fields_;
};

template <class Report>
ReportEnd read(const QString& output, Report& report, std::string& error, void (*fields)(Report&, Reader&)) {
    // Only the last line counts: trimming drops the final line end, so any earlier output of the
    // child is ignored.
    const QString line = output.trimmed().split('\n').last();
    if (line.startsWith(kError)) {
        // The error text is what follows "error ", including its trailing space.
        error = line.mid(QLatin1String(kError).size()).toStdString();
        return ReportEnd::error;
    }
    Reader reader(line);
    fields(report, reader);
    return reader.complete ? ReportEnd::result : ReportEnd::neither;
}

const char* side_name(MeasuredRun::Side side) {
    switch (side) {
        case MeasuredRun::Side::floor:
            return "floor";
        case MeasuredRun::Side::both:
            return "both";
        case MeasuredRun::Side::client:
            break;
    }
    return "client";
}

QString crc_text(uint32_t crc) {
    // Always eight hex digits: 0x1a2b becomes "00001a2b", which read_crc parses back in base 16.
    return QString::number(crc, 16).rightJustified(8, '0');
}

bool read_crc(const QString& text, uint32_t& crc) {
    bool ok = false;
    // Text that is not hex clears ok, and the call reports failure.
    crc = text.toUInt(&ok, 16);
    return ok;
}

}  // namespace

std::string report_line(const MeasuredReport& report) {
    Writer writer;
    measured_fields(report, writer);
    return writer.line;
}

std::string report_line(const GuiReport& report) {
    Writer writer;
    gui_fields(report, writer);
    return writer.line;
}

int report_error(const std::string& problem) {
    std::printf("%s%s\n", kError, problem.c_str());
    return 1;
}

ReportEnd read_report(const QString& output, MeasuredReport& report, std::string& error) {
    return read(output, report, error, measured_fields<MeasuredReport, Reader>);
}

ReportEnd read_report(const QString& output, GuiReport& report, std::string& error) {
    return read(output, report, error, gui_fields<GuiReport, Reader>);
}

// "--measure client|floor|both FAMILY in-process|mounted WORK REPS CRC"
QStringList child_arguments(const MeasuredRun& run) {
    return {kMeasuredProcess,
            side_name(run.side),
            QString::fromStdString(run.family),
            path_name(run.path),
            QString::fromStdString(run.work),
            QString::number(run.reps),
            crc_text(run.expected_crc)};
}

bool read_arguments(const QStringList& arguments, MeasuredRun& run) {
    // Seven words: the kind flag followed by the six fields in the order child_arguments writes
    // them.
    if (arguments.size() != 7 || arguments[0] != kMeasuredProcess)
        return false;
    bool side_known = false;
    // An unrecognized side leaves run.side unchanged and side_known false, so the call fails even
    // though the other fields are still parsed.
    for (MeasuredRun::Side side :
         {MeasuredRun::Side::client, MeasuredRun::Side::floor, MeasuredRun::Side::both}) {
        if (arguments[1] == side_name(side)) {
            run.side = side;
            side_known = true;
        }
    }
    run.family = arguments[2].toStdString();
    // Any word other than "mounted" reads as in-process.
    run.path = arguments[3] == path_name(MeasuredRun::Path::mounted) ? MeasuredRun::Path::mounted
                                                                     : MeasuredRun::Path::in_process;
    run.work = arguments[4].toStdString();
    // toInt gives 0 for text that is not a number, and max raises it and any lower count to a
    // single repetition.
    run.reps = std::max(1, arguments[5].toInt());
    // run is filled in even when this returns false.
    return read_crc(arguments[6], run.expected_crc) && side_known;
}

// "--gui in-process|mounted FAMILY WORK CRC"
QStringList child_arguments(const GuiLatencyRun& run) {
    return {kGuiProcess, path_name(run.mounted ? MeasuredRun::Path::mounted : MeasuredRun::Path::in_process),
            QString::fromStdString(run.family), QString::fromStdString(run.work), crc_text(run.expected_crc)};
}

bool read_arguments(const QStringList& arguments, GuiLatencyRun& run) {
    if (arguments.size() != 5 || arguments[0] != kGuiProcess)
        return false;
    run.mounted = arguments[1] == path_name(MeasuredRun::Path::mounted);
    run.family = arguments[2].toStdString();
    run.work = arguments[3].toStdString();
    // Unlike the measured arguments, the path here must be exactly one of the two names, or
    // reading fails.
    return read_crc(arguments[4], run.expected_crc) &&
           (run.mounted || arguments[1] == path_name(MeasuredRun::Path::in_process));
}
