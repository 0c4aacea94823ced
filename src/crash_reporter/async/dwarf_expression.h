#pragma once
// The DWARF expression evaluator that CFA and register rules may need: a stack machine of 100
// words over one expression block. Any context, crash path included: the stack lives on the
// caller's stack; memory is read only through the checked task copy.
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/mobject.h"
#include "crash_reporter/async/thread_state.h"

constexpr std::size_t kCrashDwarfExpressionStackDepth = 100;
// Operations one evaluation may run: a backward DW_OP_skip or DW_OP_bra can loop forever, and
// crash-path work must end. Past this the result is 5.
constexpr std::size_t kCrashDwarfExpressionMaxOperations = 10000;

// Evaluates the `length` bytes at address + offset with `initial_count` values pushed first.
// 4 unsupported opcode or unmapped register, 5 malformed (or empty stack at the end), 6 stack
// misuse, 8 a register the frame does not hold, or a memory read error.
template <typename machine_ptr, typename machine_ptr_s>
crash_error_t crash_async_dwarf_expression_eval(const crash_async_mobject_t* mobj, crash::os::task_t task,
                                                const crash_async_thread_state_t* thread_state,
                                                const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                                std::int64_t offset, std::uint64_t length,
                                                const machine_ptr* initial_values, std::size_t initial_count,
                                                machine_ptr* result);
