#pragma once
// The programs that tests start, where the build of the test program names them (its compile definitions);
// null where they were not built (orvane-emu and dump_once need libfuse3-dev).

namespace test {

#ifdef ORVANE_EMU_PATH
constexpr const char* kOrvaneEmu = ORVANE_EMU_PATH;
#else
constexpr const char* kOrvaneEmu = nullptr;
#endif

#ifdef DUMP_ONCE_PATH
constexpr const char* kDumpOnce = DUMP_ONCE_PATH;
#else
constexpr const char* kDumpOnce = nullptr;
#endif

}  // namespace test
