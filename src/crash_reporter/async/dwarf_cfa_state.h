#pragma once
// The call-frame state of DWARF CFI: the CFA rule and register rules in up to 6 remembered
// levels, the DW_CFA interpreter that builds them, and their application to a thread state.
// Templates over the machine word. Any context, crash path included: the state is a fixed
// block on the caller's stack (a pool of 100 rule entries, 6 levels of 14 buckets).
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/dwarf_frame_reader.h"
#include "crash_reporter/async/mobject.h"
#include "crash_reporter/async/thread_state.h"

enum crash_dwarf_cfa_reg_rule_t : std::uint8_t {
  CRASH_DWARF_CFA_REG_RULE_OFFSET = 0,
  CRASH_DWARF_CFA_REG_RULE_VAL_OFFSET = 1,
  CRASH_DWARF_CFA_REG_RULE_REGISTER = 2,
  CRASH_DWARF_CFA_REG_RULE_EXPRESSION = 3,
  CRASH_DWARF_CFA_REG_RULE_VAL_EXPRESSION = 4,
  CRASH_DWARF_CFA_REG_RULE_SAME_VALUE = 5,
};

enum crash_dwarf_cfa_rule_type_t : std::uint8_t {
  CRASH_DWARF_CFA_RULE_TYPE_UNDEFINED = 0,
  CRASH_DWARF_CFA_RULE_TYPE_EXPRESSION = 1,
  CRASH_DWARF_CFA_RULE_TYPE_REGISTER = 2,
  CRASH_DWARF_CFA_RULE_TYPE_REGISTER_SIGNED = 3,
};

namespace crash::async {

constexpr std::size_t kDwarfCfaStateMaxRules = 100;
constexpr std::size_t kDwarfCfaStateBuckets = 14;
constexpr std::size_t kDwarfCfaStateMaxLevels = 6;
constexpr std::uint8_t kDwarfCfaStateNoEntry = 0xFF;

template <typename machine_ptr, typename machine_ptr_s>
class dwarf_cfa_state {
 public:
  struct cfa_rule_t {
    crash_dwarf_cfa_rule_type_t type = CRASH_DWARF_CFA_RULE_TYPE_UNDEFINED;
    std::uint32_t reg = 0;
    machine_ptr offset = 0;             // type 2 (unsigned) and 3 (signed, stored as the word)
    std::uint64_t expression_address = 0;  // type 1
    std::uint64_t expression_length = 0;
  };

  dwarf_cfa_state();

  bool set_register(std::uint32_t reg, crash_dwarf_cfa_reg_rule_t rule, machine_ptr value);
  bool get_register_rule(std::uint32_t reg, crash_dwarf_cfa_reg_rule_t* rule, machine_ptr* value) const;
  void remove_register(std::uint32_t reg);
  std::uint8_t get_register_count() const { return levels_[depth_].count; }
  void set_cfa_register(std::uint32_t reg, machine_ptr offset);
  void set_cfa_register_signed(std::uint32_t reg, machine_ptr_s offset);
  void set_cfa_expression(std::uint64_t address, std::uint64_t length);
  cfa_rule_t get_cfa_rule() const { return levels_[depth_].cfa; }
  bool push_state();
  bool pop_state();
  // Entries of the pool taken so far (never given back by a dropped level).
  std::size_t pool_used() const { return used_; }

  // Iterates the current level: bucket by bucket, each chain in order.
  class iterator {
   public:
    explicit iterator(const dwarf_cfa_state* state) : state_(state) {}
    bool next(std::uint32_t* reg, crash_dwarf_cfa_reg_rule_t* rule, machine_ptr* value);

   private:
    const dwarf_cfa_state* state_;
    std::size_t bucket_ = 0;
    std::uint8_t entry_ = kDwarfCfaStateNoEntry;
    bool started_ = false;
  };

  crash_error_t eval_program(const crash_async_mobject_t* mobj, machine_ptr pc, machine_ptr initial_pc,
                             const crash_async_dwarf_cie_info_t* cie_info,
                             const gnu_ehptr_reader<machine_ptr>* ptr_reader, const crash_async_byteorder_t* byteorder,
                             std::uint64_t address, std::int64_t offset, std::uint64_t length);
  // Gives the caller's registers. `stack`, the walk's copy of the stack kept across its steps,
  // serves the saved-register slots when given; without it each slot is read from the task.
  crash_error_t apply_state(crash::os::task_t task, const crash_async_dwarf_cie_info_t* cie_info,
                            const crash_async_thread_state_t* thread_state, const crash_async_byteorder_t* byteorder,
                            crash_async_thread_state_t* new_thread_state,
                            crash_async_stack_cache_t* stack = nullptr);

 private:
  struct entry_t {
    machine_ptr value;
    std::uint32_t reg;
    crash_dwarf_cfa_reg_rule_t rule;
    std::uint8_t next;
  };
  struct level_t {
    cfa_rule_t cfa;
    std::uint8_t count;
    std::uint8_t buckets[kDwarfCfaStateBuckets];
  };
  entry_t entries_[kDwarfCfaStateMaxRules];
  std::uint8_t free_;   // entries given back, most recent first
  std::uint8_t fresh_;  // entries [fresh_, kDwarfCfaStateMaxRules) were never taken
  std::size_t used_ = 0;
  level_t levels_[kDwarfCfaStateMaxLevels];
  std::size_t depth_ = 0;
};

}  // namespace crash::async
