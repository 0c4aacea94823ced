// walk_child: walks its own stack from a marker at the bottom of a chain 20 calls deep that passes
// through libc's qsort halfway, writes what it found to "walk.txt" in VELTO_HOME, then traps, so
// a debugger that stops at the trap can show its own walk of the same stack.
//   walk_child <plain|noreturn>
// With "noreturn" the chain ends in a call that never returns: the caller's return address then
// lies one past its own code. The program is built twice, with and without frame pointers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash_reporter/async/frame_cursor.h"
#include "crash_reporter/async/image_list.h"
#include "crash_reporter/async/thread_state.h"
#include "crash_reporter/host_info.h"
#include "crash_reporter/os/os.h"
#include "crash_reporter/testing/loaded_object.h"

namespace {

crash_async_image_list_t* gImages = nullptr;
bool gNoreturnTail = false;
bool gDescended = false;

struct Walks {
  std::vector<std::uint64_t> cursor;
  std::vector<std::uint64_t> dwarf;  // the DWARF reader alone
  // Every register of every frame of the DWARF reader alone, with the .eh_frame_hdr search table
  // and with the forced scan of .eh_frame.
  std::vector<std::uint64_t> tableRegs;
  std::vector<std::uint64_t> linearRegs;
};

void registersWith(crash_async_thread_state_t* state, crash_frame_cursor_frame_reader_t reader,
                   std::vector<std::uint64_t>& out) {
  crash_frame_cursor_t cursor;
  crash_frame_cursor_init(&cursor, crash::os::mach_task_self(), state, gImages);
  for (int frames = 0; frames < 128 && crash_frame_cursor_next_with_readers(&cursor, &reader, 1) == CRASH_FRAME_E_NONE;
       ++frames) {
    for (std::size_t r = 0; r < crash_frame_cursor_get_regcount(&cursor); ++r) {
      std::uint64_t value = 0;
      if (crash_frame_cursor_get_reg(&cursor, static_cast<crash_regnum_t>(r), &value) != CRASH_FRAME_E_NONE)
        value = 0xDEAD0000DEAD0000ULL;
      out.push_back(value);
    }
  }
  crash_frame_cursor_free(&cursor);
}

void walkWith(crash_async_thread_state_t* state, const crash_frame_cursor_frame_reader_t* readers,
              std::size_t count, std::vector<std::uint64_t>& out) {
  crash_frame_cursor_t cursor;
  crash_frame_cursor_init(&cursor, crash::os::mach_task_self(), state, gImages);
  while (out.size() < 128) {
    const crash_frame_error_t step = readers == nullptr
                                         ? crash_frame_cursor_next(&cursor)
                                         : crash_frame_cursor_next_with_readers(&cursor, readers, count);
    if (step != CRASH_FRAME_E_NONE) break;
    std::uint64_t pc = 0;
    crash_frame_cursor_get_reg(&cursor, CRASH_REG_IP, &pc);
    out.push_back(pc);
  }
  crash_frame_cursor_free(&cursor);
}

crash_error_t walkFromCapture(crash_async_thread_state_t* state, void* context) {
  auto* walks = static_cast<Walks*>(context);
  walkWith(state, nullptr, 0, walks->cursor);
  const crash_frame_cursor_frame_reader_t dwarfOnly[] = {crash_frame_cursor_read_dwarf_unwind};
  walkWith(state, dwarfOnly, 1, walks->dwarf);
  registersWith(state, crash_frame_cursor_read_dwarf_unwind, walks->tableRegs);
  registersWith(state, crash_frame_cursor_read_dwarf_unwind_linear, walks->linearRegs);
  return CRASH_E_NONE;
}

void writeWalks(const Walks& walks) {
  const char* home = std::getenv("VELTO_HOME");
  const std::string path = std::string(home != nullptr ? home : ".") + "/walk.txt";
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) std::exit(3);
  const auto info = crash::ProcessInfo::currentProcessInfo();
  std::fprintf(out, "traced %d\n", info && info->isTraced() ? 1 : 0);
  for (const auto* list : {&walks.cursor, &walks.dwarf, &walks.tableRegs, &walks.linearRegs}) {
    std::fprintf(out, "%s",
                 list == &walks.cursor ? "cursor" : list == &walks.dwarf ? "dwarf"
                                                  : list == &walks.tableRegs ? "tableregs" : "linearregs");
    for (const auto pc : *list) std::fprintf(out, " %llx", static_cast<unsigned long long>(pc));
    std::fprintf(out, "\n");
  }
  std::fclose(out);
}

// Captures this frame, walks from it, records the walks, then traps right here.
__attribute__((noinline, noclone)) void marker() {
  Walks walks;
  crash_async_thread_state_current(walkFromCapture, &walks);
  writeWalks(walks);
  __builtin_trap();
}

[[noreturn]] __attribute__((noinline, noclone)) void markAndLeave() {
  marker();
  std::abort();
}

__attribute__((noinline, noclone)) void endsInNoreturnCall(int depth) {
  if (depth > 100) std::abort();
  markAndLeave();
}

__attribute__((noinline, noclone)) int descend(int depth);

int compareAndDescend(const void* a, const void* b) {
  if (!gDescended) {
    gDescended = true;
    descend(10);
  }
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

__attribute__((noinline, noclone)) int descend(int depth) {
  if (depth == 20) {
    if (gNoreturnTail) endsInNoreturnCall(depth);
    marker();
    return 0;
  }
  if (depth == 9) {
    int values[2] = {2, 1};
    std::qsort(values, 2, sizeof(int), compareAndDescend);
    return values[0];
  }
  const int r = descend(depth + 1);
  asm volatile("" ::: "memory");  // keeps the call from becoming a jump
  return r + 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || (std::strcmp(argv[1], "plain") != 0 && std::strcmp(argv[1], "noreturn") != 0)) {
    std::fprintf(stderr, "usage: walk_child <plain|noreturn>\n");
    return 2;
  }
  gNoreturnTail = std::strcmp(argv[1], "noreturn") == 0;
  gImages = crash_nasync_image_list_init(crash::os::mach_task_self());
  crash::testing::appendLoadedObjects(gImages);
  return descend(0);
}
