#pragma once
// DWARF call-frame information: finding the FDE that covers a pc in "__eh_frame" (GNU
// exception-frame form) or "__debug_frame", parsing FDEs and CIEs, and the low-level readers all
// DWARF code shares (LEB128, DW_EH_PE pointer encodings, a bounded instruction stream). Written
// once for both machine-word widths (machine_ptr = std::uint32_t or std::uint64_t). Every
// function runs in any context, crash path included: no allocation, no lock, every read checked
// against the section's memory object.
#include <cstdint>

#include "crash_reporter/async/async.h"
#include "crash_reporter/async/mobject.h"

// DW_EH_PE pointer encodings.
constexpr std::uint8_t CRASH_DW_EH_PE_omit = 0xFF;
constexpr std::uint8_t CRASH_DW_EH_PE_indirect = 0x80;

// Unsigned and signed LEB128 at location + offset inside the object; `size` receives the bytes
// consumed. 5 for a byte outside the object, 4 for a tenth byte that still continues.
crash_error_t crash_async_dwarf_read_uleb128(const crash_async_mobject_t* mobj, std::uint64_t location,
                                             std::int64_t offset, std::uint64_t* result, std::uint64_t* size);
crash_error_t crash_async_dwarf_read_sleb128(const crash_async_mobject_t* mobj, std::uint64_t location,
                                             std::int64_t offset, std::int64_t* result, std::uint64_t* size);
// The same straight from the task, through a one-page memory object.
crash_error_t crash_async_dwarf_read_task_uleb128(crash::os::task_t task, std::uint64_t location, std::int64_t offset,
                                                  std::uint64_t* result, std::uint64_t* size);
crash_error_t crash_async_dwarf_read_task_sleb128(crash::os::task_t task, std::uint64_t location, std::int64_t offset,
                                                  std::int64_t* result, std::uint64_t* size);

struct crash_async_dwarf_cie_info_t {
  std::uint64_t cie_offset;  // content start (after the length), from the section start
  std::uint64_t cie_length;
  std::uint64_t cie_id;
  std::uint8_t cie_version;
  std::uint8_t address_size;
  std::uint8_t segment_size;
  std::uint64_t code_alignment_factor;
  std::int64_t data_alignment_factor;
  std::uint64_t return_address_register;
  bool has_eh_augmentation;
  struct {
    bool has_lsda_encoding;
    std::uint8_t lsda_encoding;
    bool has_personality_address;
    std::uint64_t personality_address;
    bool has_pointer_encoding;
    std::uint8_t pointer_encoding;
    bool signal_frame;
  } eh_augmentation;
  std::uint64_t initial_instructions_offset;  // from the section start
  std::uint64_t initial_instructions_length;
};

struct crash_async_dwarf_fde_info_t {
  std::uint64_t fde_offset;  // content start, from the section start
  std::uint64_t fde_length;
  std::uint64_t cie_offset;  // the CIE record (its length field), from the section start
  std::uint64_t pc_start;    // absolute task addresses
  std::uint64_t pc_end;
  std::uint64_t instructions_offset;
  std::uint64_t instructions_length;
};

namespace crash::async {

// Reads DW_EH_PE-encoded pointers. Bases start unset.
template <typename machine_ptr>
class gnu_ehptr_reader {
 public:
  explicit gnu_ehptr_reader(const crash_async_byteorder_t* byteorder) : byteorder_(byteorder) {}
  void set_frame_section_base(machine_ptr base, machine_ptr vm_address) {
    frame_section_base_ = base;
    frame_section_vm_address_ = vm_address;
    frame_section_set_ = true;
  }
  void set_text_base(machine_ptr base) { text_base_ = base; text_set_ = true; }
  void set_data_base(machine_ptr base) { data_base_ = base; data_set_ = true; }
  void set_func_base(machine_ptr base) { func_base_ = base; func_set_ = true; }
  // The pointer at location + offset in `encoding`; 8 for DW_EH_PE_omit, 4 for an unsupported
  // encoding or a missing base, 5 for a value outside the object.
  crash_error_t read(const crash_async_mobject_t* mobj, std::uint64_t location, std::int64_t offset,
                     std::uint8_t encoding, machine_ptr* result, std::uint64_t* size) const;

 private:
  const crash_async_byteorder_t* byteorder_;
  machine_ptr frame_section_base_ = 0, frame_section_vm_address_ = 0, text_base_ = 0, data_base_ = 0, func_base_ = 0;
  bool frame_section_set_ = false, text_set_ = false, data_set_ = false, func_set_ = false;
};

// A bounded stream over one instruction or expression block.
class dwarf_opstream {
 public:
  crash_error_t init(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* byteorder, std::uint64_t address,
                     std::int64_t offset, std::uint64_t length);
  // Fixed-size values through the byte order; false past the end.
  template <typename T>
  bool read_intU(T* value) {
    if (static_cast<std::uint64_t>(end_ - p_) < sizeof(T)) return false;
    T v;
    __builtin_memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    if constexpr (sizeof(T) == 2) v = static_cast<T>(byteorder_->swap16(static_cast<std::uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = static_cast<T>(byteorder_->swap32(static_cast<std::uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = static_cast<T>(byteorder_->swap64(static_cast<std::uint64_t>(v)));
    *value = v;
    return true;
  }
  bool read_uleb128(std::uint64_t* value);
  bool read_sleb128(std::int64_t* value);
  // Moves by `delta` bytes; false (and no move) when that leaves the block (its end is allowed).
  bool skip(std::int64_t delta);
  bool at_end() const { return p_ >= end_; }
  std::uint64_t get_position() const { return start_address_ + static_cast<std::uint64_t>(p_ - start_); }
  std::uint64_t get_start_address() const { return start_address_; }
  std::uint64_t get_end_address() const { return start_address_ + static_cast<std::uint64_t>(end_ - start_); }
  const crash_async_mobject_t* mobject() const { return mobj_; }

 private:
  const std::uint8_t* p_ = nullptr;
  const crash_async_mobject_t* mobj_ = nullptr;
  std::uint64_t start_address_ = 0;
  const std::uint8_t* start_ = nullptr;
  const std::uint8_t* end_ = nullptr;
  const crash_async_byteorder_t* byteorder_ = nullptr;
};

class dwarf_frame_reader {
 public:
  crash_error_t init(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* byteorder, bool m64,
                     bool debug_frame);
  // The FDE covering `pc`, searched linearly from `offset`. 8 when none does. With `cie_info`, a
  // found FDE's CIE as crash_async_dwarf_cie_info_init gives it (the search parsed it already).
  crash_error_t find_fde(std::uint64_t offset, std::uint64_t pc, crash_async_dwarf_fde_info_t* fde_info,
                         crash_async_dwarf_cie_info_t* cie_info = nullptr) const;
  // The FDE covering `pc` through the binary-search table of an ".eh_frame_hdr" (`table`) whose
  // ".eh_frame" is this reader's section. The table is checked as it is read (version 1, a
  // data-relative 4-byte table, entries inside both sections, sorted along the search path) and
  // only names a candidate: the FDE's own range decides, and the FDE must start where its entry
  // says. 8 when the sound table shows no FDE covers pc (pc below the first entry, or in a gap
  // between the candidate's end and the next entry), 4 when the table cannot be trusted for pc:
  // the caller then scans with find_fde.
  crash_error_t find_fde_in_table(const crash_async_mobject_t* table, std::uint64_t pc,
                                  crash_async_dwarf_fde_info_t* fde_info,
                                  crash_async_dwarf_cie_info_t* cie_info = nullptr) const;
  // The table's answer when it has one, else the scan from the section start; `table` may be null.
  crash_error_t find_fde_with_table(const crash_async_mobject_t* table, std::uint64_t pc,
                                    crash_async_dwarf_fde_info_t* fde_info,
                                    crash_async_dwarf_cie_info_t* cie_info = nullptr) const {
    if (table != nullptr) {
      const crash_error_t err = find_fde_in_table(table, pc, fde_info, cie_info);
      if (err == CRASH_E_NONE || err == CRASH_E_NOTFOUND) return err;
    }
    return find_fde(0, pc, fde_info, cie_info);
  }

 private:
  const crash_async_mobject_t* mobj_ = nullptr;
  const crash_async_byteorder_t* byteorder_ = nullptr;
  bool m64_ = true;
  bool debug_frame_ = false;
};

}  // namespace crash::async

// The CIE whose record (its length field) is at task address `address`.
template <typename machine_ptr>
crash_error_t crash_async_dwarf_cie_info_init(crash_async_dwarf_cie_info_t* info, const crash_async_mobject_t* mobj,
                                              const crash_async_byteorder_t* byteorder,
                                              const crash::async::gnu_ehptr_reader<machine_ptr>* ptr_reader,
                                              std::uint64_t address);
std::uint64_t crash_async_dwarf_cie_info_initial_instructions_offset(const crash_async_dwarf_cie_info_t* info);
std::uint64_t crash_async_dwarf_cie_info_initial_instructions_length(const crash_async_dwarf_cie_info_t* info);
void crash_async_dwarf_cie_info_free(crash_async_dwarf_cie_info_t* info);

// The FDE whose record is at task address `address`, and its CIE for the pointer encoding.
template <typename machine_ptr>
crash_error_t crash_async_dwarf_fde_info_init(crash_async_dwarf_fde_info_t* info, const crash_async_mobject_t* mobj,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                              bool debug_frame);
std::uint64_t crash_async_dwarf_fde_info_instructions_offset(const crash_async_dwarf_fde_info_t* info);
std::uint64_t crash_async_dwarf_fde_info_instructions_length(const crash_async_dwarf_fde_info_t* info);
void crash_async_dwarf_fde_info_free(crash_async_dwarf_fde_info_t* info);
