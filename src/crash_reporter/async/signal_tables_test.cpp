/*
 * Checks the report tables and translations: name lookups, Mach exception to signal mapping, and
 * host siginfo translation for both sent and fault signals. A final test runs real crashes in
 * child processes, each started from CRASH_CHILD_PATH with "translate" and a kind. The child's own
 * handler prints the translated result, which the test reads as a name, a code and a hex address,
 * with an optional leading "page" line.
 */
#include "crash_reporter/async/signal_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "crash_reporter/testing/child_runner.h"
#include "platform/testing/build_path.h"

namespace {

TEST(SignalTables, NamesAndCodes) {
  // The lookup scans rows in order, so 6 stops at its first row and never reaches SIGIOT.
  EXPECT_STREQ(crash_async_signal_signame(6), "SIGABRT") << "never SIGIOT";
  EXPECT_STREQ(crash_async_signal_signame(10), "SIGBUS");
  EXPECT_STREQ(crash_async_signal_signame(31), "SIGUSR2");
  EXPECT_EQ(crash_async_signal_signame(32), nullptr);
  EXPECT_EQ(crash_async_signal_signame(0), nullptr);
  struct Case {
    int signal, code;
    const char* name;
  };
  // A pair without a row gives null: 11 has no code 3, 6 has only code 0, and 9 has no codes at
  // all.
  const Case cases[] = {
      {5, 0, "#0"},          {6, 0, "#0"},           {11, 3, nullptr},       {11, 2, "SEGV_ACCERR"},
      {4, 8, "ILL_BADSTK"},  {8, 7, "FPE_INTDIV"},   {10, 3, "BUS_OBJERR"},  {5, 2, "TRAP_TRACE"},
      {6, 1, nullptr},       {9, 0, nullptr},
  };
  for (const Case& c : cases) {
    const char* name = crash_async_signal_sigcode(c.signal, c.code);
    if (c.name == nullptr) {
      EXPECT_EQ(name, nullptr) << c.signal << "/" << c.code;
    } else {
      EXPECT_STREQ(name, c.name) << c.signal << "/" << c.code;
    }
  }
}

TEST(SignalTables, MachExceptionTranslation) {
  struct Case {
    int type;
    std::int64_t code0;
    int signo, code;
  };
  // Type 1 with code0 1 gives SIGSEGV code 1, and any other code0, such as 2, gives SIGBUS code 2.
  // Type 5 codes other than 0x10000, 0x10001 and 0x10003 fall to SIGABRT, so 0x10002 and 0x10004
  // both give 6.
  const Case cases[] = {
      {1, 2, 10, 2},       {1, 1, 11, 1},       {2, 0, 4, 0},        {3, 0, 8, 0},       {4, 0, 7, 0},
      {5, 0x10000, 12, 0}, {5, 0x10001, 13, 0}, {5, 0x10002, 6, 0},  {5, 0x10003, 9, 0}, {5, 0x10004, 6, 0},
      {6, 0, 5, 1},
  };
  for (const Case& c : cases) {
    const std::int64_t codes[2] = {c.code0, 0x1234};
    siginfo_t info;
    // The 0xAB fill makes any write visible: si_errno still reading 0xABABABAB shows that only
    // signo, code and address were set.
    std::memset(&info, 0xAB, sizeof(info));
    ASSERT_TRUE(crash_async_mach_exception_get_siginfo(c.type, codes, 2, 0, &info)) << c.type;
    EXPECT_EQ(info.si_signo, c.signo) << c.type << " " << c.code0;
    EXPECT_EQ(info.si_code, c.code) << c.type << " " << c.code0;
    EXPECT_EQ(info.si_addr, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(info.si_errno, static_cast<int>(0xABABABAB)) << "other fields untouched";
  }
  const std::int64_t codes[2] = {1, 0x1234};
  // Types 10, 12 and 0 lie outside 1 to 6, and count 1 is below 2, so each call returns false
  // before writing anything.
  for (const auto& [type, count] : {std::pair{10, 2u}, std::pair{12, 2u}, std::pair{1, 1u}, std::pair{0, 2u}}) {
    siginfo_t info;
    std::memset(&info, 0xAB, sizeof(info));
    EXPECT_FALSE(crash_async_mach_exception_get_siginfo(type, codes, count, 0, &info)) << type;
    EXPECT_EQ(info.si_signo, static_cast<int>(0xABABABAB)) << "record untouched";
  }
}

TEST(SignalTables, HostSignalsAndSentSignals) {
  struct Case {
    int host, signo;
  };
  // Host 7 is SIGBUS on Linux and maps to report 10. Hosts 16 and 30 map to 0 through the table,
  // while 34 is past 31 and gives 0 without indexing.
  const Case cases[] = {{7, 10}, {4, 4}, {5, 5}, {6, 6}, {8, 8}, {11, 11}, {10, 30}, {12, 31}, {31, 12},
                        {17, 20}, {18, 19}, {19, 17}, {20, 18}, {23, 16}, {29, 23}, {16, 0}, {30, 0},
                        {34, 0}, {1, 1}, {13, 13}, {28, 28}};
  for (const Case& c : cases) {
    siginfo_t info{};
    info.si_signo = c.host;
    // SI_TKILL is not positive, so translation takes the sent path and clears code and address
    // even though si_addr is 0x99.
    info.si_code = SI_TKILL;
    info.si_addr = reinterpret_cast<void*>(0x99);
    crash_async_signal_record_t record{-1, -1, 1};
    crash_async_signal_translate_host(&info, &record);
    EXPECT_EQ(record.signo, c.signo) << c.host;
    EXPECT_EQ(record.code, 0) << "sent signal";
    EXPECT_EQ(record.address, 0U) << "sent signal";
  }
  struct Code {
    int host, code, translated;
  };
  // FPE and ILL codes 1 to 8 go through their tables, so host FPE 1 becomes kHostFpeCodes[1] = 7.
  // SEGV 4 and BUS 5 pass unchanged, and SIGTRAP 0x80 becomes 1.
  const Code codes[] = {{SIGFPE, 1, 7}, {SIGFPE, 3, 1}, {SIGFPE, 8, 6}, {SIGILL, 2, 4}, {SIGILL, 4, 2},
                        {SIGILL, 5, 3}, {SIGSEGV, 4, 4}, {SIGBUS, 5, 5}, {SIGTRAP, 0x80, 1}, {SIGTRAP, 2, 2}};
  for (const Code& c : codes) {
    siginfo_t info{};
    info.si_signo = c.host;
    info.si_code = c.code;
    crash_async_signal_record_t record{};
    crash_async_signal_translate_host(&info, &record);
    EXPECT_EQ(record.code, c.translated) << c.host << "/" << c.code;
  }
}

// Real crashes in children, each reported by the child's own handler after translation.
TEST(SignalTables, TranslationOfRealCrashes) {
  struct Case {
    const char* kind;
    const char* expected;  // name and code; the address follows
    bool addressIsPage;    // else the fixed address below
    std::uint64_t address;
  };
  const Case cases[] = {
      {"null", "SIGSEGV SEGV_MAPERR", false, 0x10},  {"readonly", "SIGSEGV SEGV_ACCERR", true, 0},
      {"divide", "SIGFPE FPE_INTDIV", false, 0},     {"trap", "SIGILL ILL_ILLOPN", false, 0},
      {"int3", "SIGTRAP TRAP_BRKPT", false, 0},      {"abort", "SIGABRT #0", false, 0},
      {"bus", "SIGBUS BUS_ADRERR", true, 0},
  };
  for (const Case& c : cases) {
    const crash::testing::ChildResult result = crash::testing::runChild(CRASH_CHILD_PATH, {"translate", c.kind});
    ASSERT_TRUE(result.exited && result.exitCode == 0) << c.kind << ": " << result.describe();
    std::istringstream lines(result.out);
    std::string word, name, code;
    std::uint64_t page = 0, address = 0;
    // For these kinds the child prints the page it touched first, and the reported address must
    // equal it.
    if (c.addressIsPage) {
      lines >> word >> std::hex >> page;
      ASSERT_EQ(word, "page") << result.out;
    }
    lines >> name >> code >> std::hex >> address;
    EXPECT_EQ(name + " " + code, c.expected) << c.kind;
    if (c.addressIsPage) {
      EXPECT_EQ(address, page) << c.kind;
    } else if (std::string(c.kind) != "divide" && std::string(c.kind) != "trap") {
      EXPECT_EQ(address, c.address) << c.kind;  // divide and trap report the faulting instruction
    }
  }
}

}  // namespace
