// DWARF call-frame information parsing. Any context, crash path included.
#include "crash_reporter/async/dwarf_frame_reader.h"

namespace {

// Ten 7-bit groups hold 70 bits, enough for any 64-bit value. A continuation bit still set on the
// tenth byte makes leb128 return CRASH_E_NOTSUP instead of reading further.
constexpr int kMaxLeb128Bytes = 10;
// A 32-bit record length equal to this marker means the real length follows as 8 bytes, giving the
// 12-byte header that readLength reports.
constexpr std::uint32_t kDwarf64Marker = 0xFFFFFFFF;

// Reads LEB128 bytes through `next(i, &byte)`.
template <typename Next>
crash_error_t leb128(Next next, bool is_signed, std::uint64_t* result, std::uint64_t* size) {
  // Groups are ORed in low-first. For example, the bytes 0xE5 0x8E 0x26 give 0x65 | 0x0E<<7 |
  // 0x26<<14 = 624485.
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (int i = 0;; ++i) {
    std::uint8_t byte;
    // The callback refuses bytes past the readable data, so an encoding cut off by the end of its
    // source fails as CRASH_E_INVAL.
    if (!next(i, &byte)) return CRASH_E_INVAL;
    if (i == kMaxLeb128Bytes - 1 && (byte & 0x80) != 0) return CRASH_E_NOTSUP;
    // Shifting a 64-bit value by 64 or more is undefined. The tenth byte arrives at shift 63, so
    // only its low bit can land, and any higher bits are dropped.
    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7F) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) {
      // Sign extension uses bit 6 of the last byte. For the single byte 0x7F, shift is 7 and bit
      // 0x40 is set, so value becomes ~0<<7 | 0x7F, which is -1. At shift 63 or more there are no
      // bits left to fill.
      if (is_signed && shift < 64 && (byte & 0x40) != 0) value |= ~std::uint64_t{0} << shift;
      *size = static_cast<std::uint64_t>(i) + 1;
      *result = value;
      return CRASH_E_NONE;
    }
  }
}

// Byte i is read at location with offset + i through the mapped object. A failed read or an
// overflowing offset ends the decode as CRASH_E_INVAL.
crash_error_t mobjectLeb(const crash_async_mobject_t* mobj, std::uint64_t location, std::int64_t offset, bool is_signed,
                         std::uint64_t* result, std::uint64_t* size) {
  return leb128(
      [&](int i, std::uint8_t* byte) {
        std::int64_t at;
        // For example, an offset of INT64_MAX with i = 1 would wrap, so the byte is refused rather
        // than read at a negative offset.
        if (__builtin_add_overflow(offset, static_cast<std::int64_t>(i), &at)) return false;
        return crash_async_mobject_read_uint8(mobj, location, at, byte) == CRASH_E_NONE;
      },
      is_signed, result, size);
}

// Maps a window of one page starting at location + offset. Any encoding accepted is at most ten
// bytes, so a page covers the whole of it.
crash_error_t taskLeb(crash::os::task_t task, std::uint64_t location, std::int64_t offset, bool is_signed,
                      std::uint64_t* result, std::uint64_t* size) {
  std::uint64_t start;
  if (!crash_async_address_apply_offset(location, offset, &start)) return CRASH_E_INVAL;
  crash_async_mobject_t m;
  if (const crash_error_t err = crash_async_mobject_init(&m, task, start, crash::os::vm_page_size(), false);
      err != CRASH_E_NONE) {
    return err;
  }
  // The offset is 0 here because start already includes it.
  const crash_error_t err = mobjectLeb(&m, start, 0, is_signed, result, size);
  // The mapping is released on both the success path and the failure path, so nothing outlives the
  // call.
  crash_async_mobject_free(&m);
  return err;
}

// Reads sizeof(T) bytes at a task address through the object's local mapping. It returns false
// when any part of the range is not mapped.
template <typename T>
bool readAt(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* bo, std::uint64_t address, T* out) {
  const void* p = crash_async_mobject_remap_address(mobj, address, 0, sizeof(T));
  if (p == nullptr) return false;
  T v;
  // Copying avoids a misaligned load from the mapped bytes.
  __builtin_memcpy(&v, p, sizeof(T));
  // The swap converts from the target's byte order. One-byte reads skip every branch and are
  // returned as stored.
  if constexpr (sizeof(T) == 2) v = static_cast<T>(bo->swap16(static_cast<std::uint16_t>(v)));
  if constexpr (sizeof(T) == 4) v = static_cast<T>(bo->swap32(static_cast<std::uint32_t>(v)));
  if constexpr (sizeof(T) == 8) v = static_cast<T>(bo->swap64(static_cast<std::uint64_t>(v)));
  *out = v;
  return true;
}

// A record's length field at `address`: the length, and the header size (4 or 12).
bool readLength(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* bo, std::uint64_t address,
                std::uint64_t* length, std::uint64_t* header, bool* dwarf64) {
  // The first 4 bytes decide the format. A 32-bit record has a 4-byte header; a 64-bit record has
  // 4 marker bytes plus the 8-byte length.
  std::uint32_t length32;
  if (!readAt(mobj, bo, address, &length32)) return false;
  if (length32 != kDwarf64Marker) {
    *length = length32;
    *header = 4;
    *dwarf64 = false;
    return true;
  }
  if (!readAt(mobj, bo, address + 4, length)) return false;
  *header = 12;
  *dwarf64 = true;
  return true;
}

}  // namespace

crash_error_t crash_async_dwarf_read_uleb128(const crash_async_mobject_t* mobj, std::uint64_t location,
                                             std::int64_t offset, std::uint64_t* result, std::uint64_t* size) {
  return mobjectLeb(mobj, location, offset, false, result, size);
}

crash_error_t crash_async_dwarf_read_sleb128(const crash_async_mobject_t* mobj, std::uint64_t location,
                                             std::int64_t offset, std::int64_t* result, std::uint64_t* size) {
  std::uint64_t v = 0;
  const crash_error_t err = mobjectLeb(mobj, location, offset, true, &v, size);
  // The output is written only on success, so a failed read leaves the caller's value as it was.
  if (err == CRASH_E_NONE) *result = static_cast<std::int64_t>(v);
  return err;
}

// This variant and the next map their own page of task memory rather than taking an existing
// mapped object.
crash_error_t crash_async_dwarf_read_task_uleb128(crash::os::task_t task, std::uint64_t location, std::int64_t offset,
                                                  std::uint64_t* result, std::uint64_t* size) {
  return taskLeb(task, location, offset, false, result, size);
}

crash_error_t crash_async_dwarf_read_task_sleb128(crash::os::task_t task, std::uint64_t location, std::int64_t offset,
                                                  std::int64_t* result, std::uint64_t* size) {
  std::uint64_t v = 0;
  const crash_error_t err = taskLeb(task, location, offset, true, &v, size);
  if (err == CRASH_E_NONE) *result = static_cast<std::int64_t>(v);
  return err;
}

namespace {

// What an FDE needs of its CIE, kept across one search: neighbouring FDEs share their CIE, and
// parsing it again (a "P" augmentation reads the personality through the kernel) dominates.
struct CieCache {
  // This is false until the first CIE is parsed. A fresh cache forces a parse.
  bool valid = false;
  // The address of the cached CIE's length field. A cache hit needs an exact match with the FDE's
  // computed CIE address.
  std::uint64_t address = 0;
  // Whether the CIE had a "z" augmentation, which tells fdeInfoInit to skip the FDE's augmentation
  // data.
  bool has_eh_augmentation = false;
  // The FDE pointer encoding from the CIE's 'R' letter. It is 0, a native-width absolute pointer,
  // when the CIE gives none.
  std::uint8_t encoding = 0;
  crash_async_dwarf_cie_info_t cie;  // the whole parse, handed to a caller that asks for it
};

}  // namespace
// Declared ahead because find_fde and find_fde_in_table call it before its definition near the end
// of the file.
template <typename machine_ptr>
static crash_error_t fdeInfoInit(crash_async_dwarf_fde_info_t* info, const crash_async_mobject_t* mobj,
                                 const crash_async_byteorder_t* byteorder, std::uint64_t address, bool debug_frame,
                                 CieCache* cache);

namespace crash::async {

// Decodes one pointer-encoded field. Bits 4-6 choose the base, the low nibble chooses the stored
// format, and bit 7 marks an indirect pointer. The result is in machine_ptr width, and size counts
// the bytes consumed.
template <typename machine_ptr>
crash_error_t gnu_ehptr_reader<machine_ptr>::read(const crash_async_mobject_t* mobj, std::uint64_t location,
                                                  std::int64_t offset, std::uint8_t encoding, machine_ptr* result,
                                                  std::uint64_t* size) const {
  // An omitted field returns CRASH_E_NOTFOUND with size left untouched.
  if (encoding == CRASH_DW_EH_PE_omit) return CRASH_E_NOTFOUND;
  *size = 0;
  std::uint64_t field;
  if (!crash_async_address_apply_offset(location, offset, &field)) return CRASH_E_INVAL;
  machine_ptr base = 0;
  switch ((encoding >> 4) & 0x7) {
    case 0: base = 0; break;
    // A pc-relative value is relative to the field's own task address, not to the start of the
    // record.
    case 1: base = static_cast<machine_ptr>(field); break;
    // Text, data and function bases apply only when set on this reader. Otherwise the encoding is
    // CRASH_E_NOTSUP.
    case 2: if (!text_set_) return CRASH_E_NOTSUP; base = text_base_; break;
    case 3: if (!data_set_) return CRASH_E_NOTSUP; base = data_base_; break;
    case 4: if (!func_set_) return CRASH_E_NOTSUP; base = func_base_; break;
    case 5: {
      if (!frame_section_set_) return CRASH_E_NOTSUP;
      // Align in the section's virtual addresses; the padding counts in the size.
      const machine_ptr vm = static_cast<machine_ptr>(frame_section_vm_address_ + (field - frame_section_base_));
      // For example, with 8-byte pointers and vm = 0x1003, aligned becomes 0x1008. The padding is
      // 5 and the value is read 5 bytes later.
      const machine_ptr aligned = static_cast<machine_ptr>((vm + sizeof(machine_ptr) - 1) & ~(sizeof(machine_ptr) - 1));
      const machine_ptr padding = static_cast<machine_ptr>(aligned - vm);
      field += padding;
      *size += padding;
      // After alignment the value is absolute, so no base is added.
      base = 0;
      break;
    }
    default: return CRASH_E_NOTSUP;
  }
  machine_ptr value = 0;
  // The formats are native width (0x00), ULEB/SLEB (0x01/0x09), unsigned 2/4/8 bytes (0x02-0x04)
  // and signed 2/4/8 bytes (0x0A-0x0C). Any other format is refused.
  switch (encoding & 0x0F) {
    case 0x00: {
      machine_ptr v;
      if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL;
      value = v;
      *size += sizeof(machine_ptr);
      break;
    }
    case 0x01:
    case 0x09: {
      std::uint64_t v = 0, n = 0;
      // Only 0x09 decodes as signed. The 64-bit result is then narrowed to machine_ptr.
      const crash_error_t err = mobjectLeb(mobj, field, 0, (encoding & 0x0F) == 0x09, &v, &n);
      if (err != CRASH_E_NONE) return err;
      value = static_cast<machine_ptr>(v);
      *size += n;
      break;
    }
    case 0x02: { std::uint16_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = v; *size += 2; break; }
    case 0x03: { std::uint32_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = static_cast<machine_ptr>(v); *size += 4; break; }
    case 0x04: { std::uint64_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = static_cast<machine_ptr>(v); *size += 8; break; }
    // Signed formats widen through int64 before narrowing. The 4-byte value 0xFFFFFFF0 therefore
    // becomes -16 in either width, so adding it to a base moves backwards.
    case 0x0A: { std::int16_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = static_cast<machine_ptr>(static_cast<std::int64_t>(v)); *size += 2; break; }
    case 0x0B: { std::int32_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = static_cast<machine_ptr>(static_cast<std::int64_t>(v)); *size += 4; break; }
    case 0x0C: { std::int64_t v; if (!readAt(mobj, byteorder_, field, &v)) return CRASH_E_INVAL; value = static_cast<machine_ptr>(v); *size += 8; break; }
    default: return CRASH_E_NOTSUP;
  }
  // The sum wraps in machine_ptr width. For example, a pc-relative field at 0x1000 holding sdata4
  // -16 yields 0xFF0.
  machine_ptr address = static_cast<machine_ptr>(base + value);
  // An indirect value is the address of the real pointer. That pointer is copied from the task
  // itself, since it may lie outside the mapped section. size still counts only the encoded field.
  if ((encoding & CRASH_DW_EH_PE_indirect) != 0) {
    machine_ptr target;
    if (const crash_error_t err = crash_async_task_memcpy(mobj->task, address, 0, &target, sizeof(target));
        err != CRASH_E_NONE) {
      return err;
    }
    if constexpr (sizeof(machine_ptr) == 8) target = byteorder_->swap64(target);
    if constexpr (sizeof(machine_ptr) == 4) target = byteorder_->swap32(target);
    address = target;
  }
  *result = address;
  return CRASH_E_NONE;
}

// Both pointer widths are instantiated here because the template's body lives only in this file.
template class gnu_ehptr_reader<std::uint32_t>;
template class gnu_ehptr_reader<std::uint64_t>;

// Maps the length bytes at address + offset once. Reads then work on local pointers bounded by
// end_.
crash_error_t dwarf_opstream::init(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* byteorder,
                                   std::uint64_t address, std::int64_t offset, std::uint64_t length) {
  std::uint64_t start, end;
  if (!crash_async_address_apply_offset(address, offset, &start)) return CRASH_E_INVAL;
  // Lengths must fit int64 because skip measures positions as signed values, and the end address
  // must not wrap.
  if (static_cast<std::int64_t>(length) < 0 || __builtin_add_overflow(start, length, &end)) return CRASH_E_INVAL;
  const void* p = crash_async_mobject_remap_address(mobj, start, 0, length);
  if (p == nullptr) {
    // An empty block at the very end of the object is still a block.
    if (length != 0 || crash_async_mobject_remap_address(mobj, start, -1, 1) == nullptr) return CRASH_E_INVAL;
    // Pointing one past the object's last byte makes start_ equal end_. Every read then fails and
    // no byte is touched.
    p = static_cast<const std::uint8_t*>(crash_async_mobject_remap_address(mobj, start, -1, 1)) + 1;
  }
  mobj_ = mobj;
  byteorder_ = byteorder;
  start_address_ = start;
  start_ = static_cast<const std::uint8_t*>(p);
  end_ = start_ + length;
  p_ = start_;
  return CRASH_E_NONE;
}

// Reads only inside [p_, end_). The cursor advances only on success, so a failed read leaves the
// position unchanged.
bool dwarf_opstream::read_uleb128(std::uint64_t* value) {
  std::uint64_t size = 0;
  const crash_error_t err = leb128(
      [&](int i, std::uint8_t* byte) {
        // A LEB128 that runs up to end_ with its continuation bit still set fails here instead of
        // reading past the block.
        if (p_ + i >= end_) return false;
        *byte = p_[i];
        return true;
      },
      false, value, &size);
  if (err != CRASH_E_NONE) return false;
  p_ += size;
  return true;
}

// This is the same bounded decode as read_uleb128. The 64-bit pattern is reinterpreted as signed
// only after success.
bool dwarf_opstream::read_sleb128(std::int64_t* value) {
  std::uint64_t size = 0, v = 0;
  const crash_error_t err = leb128(
      [&](int i, std::uint8_t* byte) {
        if (p_ + i >= end_) return false;
        *byte = p_[i];
        return true;
      },
      true, &v, &size);
  if (err != CRASH_E_NONE) return false;
  p_ += size;
  *value = static_cast<std::int64_t>(v);
  return true;
}

// Moves relative to the current position. For example, at position 3 in a 10-byte block, delta -4
// (target -1) fails, while delta 7 (target 10, the end) succeeds and leaves nothing to read.
bool dwarf_opstream::skip(std::int64_t delta) {
  const std::int64_t position = p_ - start_;
  std::int64_t target;
  if (__builtin_add_overflow(position, delta, &target)) return false;
  if (target < 0 || target > end_ - start_) return false;
  p_ = start_ + target;
  return true;
}

// Only stores its arguments and always succeeds. m64 picks the pointer width for FDE parsing;
// debug_frame picks the CIE id convention and the meaning of an FDE's CIE pointer.
crash_error_t dwarf_frame_reader::init(const crash_async_mobject_t* mobj, const crash_async_byteorder_t* byteorder,
                                       bool m64, bool debug_frame) {
  mobj_ = mobj;
  byteorder_ = byteorder;
  m64_ = m64;
  debug_frame_ = debug_frame;
  return CRASH_E_NONE;
}

// Walks the section record by record from offset. It parses each FDE and returns the first one
// whose half-open pc range holds pc.
crash_error_t dwarf_frame_reader::find_fde(std::uint64_t offset, std::uint64_t pc,
                                           crash_async_dwarf_fde_info_t* fde_info,
                                           crash_async_dwarf_cie_info_t* cie_info) const {
  CieCache cache;
  const std::uint64_t section = mobj_->task_address;
  const std::uint64_t section_end = section + mobj_->length;
  std::uint64_t entry;
  // The starting record must lie inside the section that mobj_ maps.
  if (__builtin_add_overflow(section, offset, &entry) || entry >= section_end) return CRASH_E_INVAL;
  while (entry < section_end) {
    std::uint64_t length, header;
    bool dwarf64;
    if (!readLength(mobj_, byteorder_, entry, &length, &header, &dwarf64)) return CRASH_E_INVAL;
    // A zero length ends the walk as a miss rather than looping on the same record.
    if (length == 0) return CRASH_E_NOTFOUND;
    std::uint64_t next;
    if (__builtin_add_overflow(entry + header, length, &next)) return CRASH_E_INVAL;
    bool is_fde;
    if (dwarf64) {
      std::uint64_t id;
      if (!readAt(mobj_, byteorder_, entry + header, &id)) return CRASH_E_INVAL;
      // In .debug_frame a CIE has an all-ones id; in .eh_frame a CIE has id 0. Any other id marks
      // an FDE.
      is_fde = debug_frame_ ? id != UINT64_MAX : id != 0;
    } else {
      std::uint32_t id;
      if (!readAt(mobj_, byteorder_, entry + header, &id)) return CRASH_E_INVAL;
      is_fde = debug_frame_ ? id != UINT32_MAX : id != 0;
    }
    if (is_fde) {
      // Sharing one cache across the walk means consecutive FDEs of the same CIE parse it once.
      const crash_error_t err =
          m64_ ? fdeInfoInit<std::uint64_t>(fde_info, mobj_, byteorder_, entry, debug_frame_, &cache)
               : fdeInfoInit<std::uint32_t>(fde_info, mobj_, byteorder_, entry, debug_frame_, &cache);
      // One malformed FDE aborts the whole search rather than being skipped.
      if (err != CRASH_E_NONE) return err;
      // For example, pc_start 0x1000 and pc_end 0x1020 cover 0x1000 through 0x101F, so 0x1020 is
      // not a match.
      if (fde_info->pc_start <= pc && pc < fde_info->pc_end) {
        // The cache holds this FDE's CIE, because fdeInfoInit has just loaded or confirmed it.
        if (cie_info != nullptr) *cie_info = cache.cie;
        return CRASH_E_NONE;
      }
    }
    entry = next;
  }
  return CRASH_E_NOTFOUND;
}

// Finds the FDE through a sorted lookup table, checking the table against itself and against the
// FDE it points to. Every failure other than a clean miss is reported as CRASH_E_NOTSUP.
crash_error_t dwarf_frame_reader::find_fde_in_table(const crash_async_mobject_t* table, std::uint64_t pc,
                                                    crash_async_dwarf_fde_info_t* fde_info,
                                                    crash_async_dwarf_cie_info_t* cie_info) const {
  // Only .eh_frame sections have such a table.
  if (debug_frame_ || table == nullptr) return CRASH_E_NOTSUP;
  const std::uint64_t hdr = table->task_address;
  std::uint8_t head[4];  // version, eh_frame_ptr encoding, fde_count encoding, table encoding
  for (std::uint64_t i = 0; i < 4; ++i) {
    if (!readAt(table, byteorder_, hdr + i, &head[i])) return CRASH_E_NOTSUP;
  }
  constexpr std::uint8_t kDataRelSdata4 = 0x3B;
  // Only version 1 with data-relative sdata4 entries is read. Each entry is therefore a pair of
  // signed 4-byte offsets from the table start, 8 bytes in all.
  if (head[0] != 1 || head[3] != kDataRelSdata4) return CRASH_E_NOTSUP;
  // eh_frame_ptr must name this reader's section.
  std::uint64_t at = hdr + 4;
  std::uint64_t value = 0;
  // The frame pointer may be stored as an unsigned or signed value of 4 or 8 bytes. The 8-byte
  // forms are read alike.
  switch (head[1] & 0x0F) {
    case 0x03: { std::uint32_t v; if (!readAt(table, byteorder_, at, &v)) return CRASH_E_NOTSUP; value = v; at += 4; break; }
    case 0x0B: { std::int32_t v; if (!readAt(table, byteorder_, at, &v)) return CRASH_E_NOTSUP; value = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)); at += 4; break; }
    case 0x04:
    case 0x0C: { std::uint64_t v; if (!readAt(table, byteorder_, at, &v)) return CRASH_E_NOTSUP; value = v; at += 8; break; }
    default: return CRASH_E_NOTSUP;
  }
  switch (head[1] & 0x70) {
    case 0x00: break;
    // A pc-relative pointer is relative to its own field, which sits 4 bytes into the table.
    case 0x10: value += hdr + 4; break;
    case 0x30: value += hdr; break;
    default: return CRASH_E_NOTSUP;
  }
  // For 32-bit targets the pointer is compared in 32 bits, so a wrapped sum still matches.
  if (!m64_) value &= 0xFFFFFFFFu;
  // A table that names another section would lead to FDEs this reader cannot map.
  if (value != mobj_->task_address) return CRASH_E_NOTSUP;
  std::uint32_t count;
  if ((head[2] & 0x7F) != 0x03 || !readAt(table, byteorder_, at, &count)) return CRASH_E_NOTSUP;
  at += 4;
  const std::uint64_t table_end = hdr + table->length;
  // Dividing instead of multiplying keeps count*8 from overflowing. For example, 100 bytes after
  // the count allow at most 12 entries.
  if (at > table_end || count == 0 || count > (table_end - at) / 8) return CRASH_E_NOTSUP;
  // Returns entry index as its initial location and FDE address, both offsets from the table
  // start. For example, with the table at 0x5000, an offset of -0x100 gives 0x4F00.
  const auto location = [&](std::uint64_t index, std::uint64_t* loc, std::uint64_t* fde) {
    std::int32_t pair[2];
    if (!readAt(table, byteorder_, at + index * 8, &pair[0]) || !readAt(table, byteorder_, at + index * 8 + 4, &pair[1]))
      return false;
    *loc = hdr + static_cast<std::uint64_t>(static_cast<std::int64_t>(pair[0]));
    *fde = hdr + static_cast<std::uint64_t>(static_cast<std::int64_t>(pair[1]));
    if (!m64_) {
      *loc &= 0xFFFFFFFFu;
      *fde &= 0xFFFFFFFFu;
    }
    return true;
  };
  // The last entry whose start is not above pc. Every probe must lie between the probes that
  // bound it, so an unsorted table is caught on the path it is read along.
  std::uint64_t lo = 0, hi = count;  // candidate in [lo, hi)
  // These hold the locations of the probes that bound the current interval. They start as the full
  // 64-bit range.
  std::uint64_t lo_value = 0, hi_value = UINT64_MAX;
  std::uint64_t loc, fde;
  if (!location(0, &loc, &fde)) return CRASH_E_NOTSUP;
  if (pc < loc) {
    // Below the first entry: a miss, once the last entry does not contradict the first.
    std::uint64_t last_loc, last_fde;
    // A last entry below the first proves the table unsorted, even on this short path.
    if (!location(count - 1, &last_loc, &last_fde) || last_loc < loc) return CRASH_E_NOTSUP;
    return CRASH_E_NOTFOUND;
  }
  lo_value = loc;
  // Invariant: entry lo starts at or below pc, and entry hi, if below count, starts above it. For
  // example, with locations 0x10, 0x20, 0x30 and 0x40 and pc 0x35, mid 2 sets lo=2 and mid 3 sets
  // hi=3, so the search ends at entry 2.
  while (hi - lo > 1) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    if (!location(mid, &loc, &fde)) return CRASH_E_NOTSUP;
    // A probe outside its bounding values cannot come from a sorted table.
    if (loc < lo_value || loc > hi_value) return CRASH_E_NOTSUP;
    if (loc <= pc) {
      lo = mid;
      lo_value = loc;
    } else {
      hi = mid;
      hi_value = loc;
    }
  }
  // loc and fde still hold the last probe, which may not be entry lo, so entry lo is read again.
  if (!location(lo, &loc, &fde)) return CRASH_E_NOTSUP;
  // The FDE must lie inside the section this reader maps.
  if (fde < mobj_->task_address || fde >= mobj_->task_address + mobj_->length) return CRASH_E_NOTSUP;
  CieCache cache;
  const crash_error_t err = m64_ ? fdeInfoInit<std::uint64_t>(fde_info, mobj_, byteorder_, fde, false, &cache)
                                 : fdeInfoInit<std::uint32_t>(fde_info, mobj_, byteorder_, fde, false, &cache);
  // A parse failure here is reported as unsupported, like the other table faults, rather than as
  // CRASH_E_INVAL.
  if (err != CRASH_E_NONE) return CRASH_E_NOTSUP;
  // The entry must describe its FDE; only then is a pc past the FDE's end a true miss (a gap
  // before the next entry, which the search found above pc).
  if (fde_info->pc_start != loc) return CRASH_E_NOTSUP;
  // pc_start equals loc, which is at or below pc, so only the end bound is left to test.
  if (pc < fde_info->pc_end) {
    if (cie_info != nullptr) *cie_info = cache.cie;
    return CRASH_E_NONE;
  }
  if (lo + 1 < count) {
    std::uint64_t next_loc, next_fde;
    // The next entry starting at or below pc contradicts the search, so the table is refused.
    if (!location(lo + 1, &next_loc, &next_fde) || next_loc <= pc) return CRASH_E_NOTSUP;
  }
  return CRASH_E_NOTFOUND;
}

}  // namespace crash::async

// Parses the CIE whose length field is at address. Offsets are recorded relative to the mapped
// section, and augmentation letters are decoded in string order. The personality pointer goes
// through ptr_reader.
template <typename machine_ptr>
crash_error_t crash_async_dwarf_cie_info_init(crash_async_dwarf_cie_info_t* info, const crash_async_mobject_t* mobj,
                                              const crash_async_byteorder_t* byteorder,
                                              const crash::async::gnu_ehptr_reader<machine_ptr>* ptr_reader,
                                              std::uint64_t address) {
  *info = {};
  const std::uint64_t section = mobj->task_address;
  std::uint64_t length, header;
  bool dwarf64;
  if (!readLength(mobj, byteorder, address, &length, &header, &dwarf64)) return CRASH_E_INVAL;
  const std::uint64_t content = address + header;
  // Offsets are measured from the section start to the content just past the length field.
  info->cie_offset = content - section;
  info->cie_length = length;
  std::uint64_t at = content;
  if (dwarf64) {
    if (!readAt(mobj, byteorder, at, &info->cie_id)) return CRASH_E_INVAL;
    // Both the .eh_frame (0) and .debug_frame (all-ones) ids are accepted. A CIE parse alone does
    // not know which section it is in.
    if (info->cie_id != 0 && info->cie_id != UINT64_MAX) return CRASH_E_INVAL;
    at += 8;
  } else {
    std::uint32_t id;
    if (!readAt(mobj, byteorder, at, &id)) return CRASH_E_INVAL;
    if (id != 0 && id != UINT32_MAX) return CRASH_E_INVAL;
    info->cie_id = id;
    at += 4;
  }
  if (!readAt(mobj, byteorder, at, &info->cie_version)) return CRASH_E_INVAL;
  // Only versions 1, 3 and 4 are accepted. Any other version is CRASH_E_INVAL.
  if (info->cie_version != 1 && info->cie_version != 3 && info->cie_version != 4) return CRASH_E_INVAL;
  at += 1;
  // The augmentation string: bounded by the record.
  const std::uint64_t augmentation = at;
  for (;;) {
    std::uint8_t c;
    // Every byte goes through readAt, so an unterminated string fails where the mapping ends.
    if (!readAt(mobj, byteorder, at, &c)) return CRASH_E_INVAL;
    ++at;
    if (c == 0) break;
  }
  std::uint8_t first = 0;
  // The byte was already read during the scan, so this read cannot fail. An empty string leaves
  // first at 0.
  readAt(mobj, byteorder, augmentation, &first);
  if (first != 0) {
    // Only "z"-prefixed strings are parsed, because their data length lets the rest of the CIE be
    // located. Other augmentations get CRASH_E_NOTSUP.
    if (first != 'z') return CRASH_E_NOTSUP;
    info->has_eh_augmentation = true;
  }
  // Version 4 adds one byte each for address size and segment size before the alignment factors.
  if (info->cie_version == 4) {
    if (!readAt(mobj, byteorder, at, &info->address_size) || !readAt(mobj, byteorder, at + 1, &info->segment_size)) {
      return CRASH_E_INVAL;
    }
    at += 2;
  }
  std::uint64_t n;
  if (const crash_error_t err = crash_async_dwarf_read_uleb128(mobj, at, 0, &info->code_alignment_factor, &n);
      err != CRASH_E_NONE) {
    return err;
  }
  at += n;
  if (const crash_error_t err = crash_async_dwarf_read_sleb128(mobj, at, 0, &info->data_alignment_factor, &n);
      err != CRASH_E_NONE) {
    return err;
  }
  at += n;
  // The register number is decoded as ULEB128 for every accepted version.
  if (const crash_error_t err = crash_async_dwarf_read_uleb128(mobj, at, 0, &info->return_address_register, &n);
      err != CRASH_E_NONE) {
    return err;
  }
  at += n;
  if (info->has_eh_augmentation) {
    std::uint64_t data_length;
    if (const crash_error_t err = crash_async_dwarf_read_uleb128(mobj, at, 0, &data_length, &n); err != CRASH_E_NONE) {
      return err;
    }
    at += n;
    // The end of the augmentation data comes from its length, not from the letters. This lets the
    // parse resume correctly even when letters are left undecoded.
    const std::uint64_t data_end = at + data_length;
    std::uint64_t data = at;
    // The scan starts after the leading 'z', and each letter consumes its data in order.
    for (std::uint64_t letter = augmentation + 1;; ++letter) {
      std::uint8_t c;
      if (!readAt(mobj, byteorder, letter, &c)) return CRASH_E_INVAL;
      if (c == 0) break;
      if (c == 'L') {
        if (!readAt(mobj, byteorder, data, &info->eh_augmentation.lsda_encoding)) return CRASH_E_INVAL;
        info->eh_augmentation.has_lsda_encoding = true;
        data += 1;
      } else if (c == 'P') {
        std::uint8_t encoding;
        if (!readAt(mobj, byteorder, data, &encoding)) return CRASH_E_INVAL;
        data += 1;
        machine_ptr personality = 0;
        std::uint64_t size = 0;
        // The personality pointer may be indirect, in which case its value is read from task
        // memory.
        if (const crash_error_t err = ptr_reader->read(mobj, data, 0, encoding, &personality, &size); err != CRASH_E_NONE) {
          return err;
        }
        info->eh_augmentation.has_personality_address = true;
        info->eh_augmentation.personality_address = personality;
        data += size;
      } else if (c == 'R') {
        if (!readAt(mobj, byteorder, data, &info->eh_augmentation.pointer_encoding)) return CRASH_E_INVAL;
        info->eh_augmentation.has_pointer_encoding = true;
        data += 1;
      } else if (c == 'S') {
        // 'S' marks a signal frame and consumes no data.
        info->eh_augmentation.signal_frame = true;
      } else {
        // An unknown letter stops decoding. Its data and any data after it are skipped through
        // data_end.
        break;
      }
    }
    at = data_end;
  }
  info->initial_instructions_offset = at - section;
  const std::uint64_t used = at - content;
  // For example, with a length of 0x14 and 0x10 bytes used, 4 bytes of initial instructions
  // remain. Headers longer than the record are refused.
  if (used > length) return CRASH_E_INVAL;
  info->initial_instructions_length = length - used;
  return CRASH_E_NONE;
}

std::uint64_t crash_async_dwarf_cie_info_initial_instructions_offset(const crash_async_dwarf_cie_info_t* info) {
  return info->initial_instructions_offset;
}
std::uint64_t crash_async_dwarf_cie_info_initial_instructions_length(const crash_async_dwarf_cie_info_t* info) {
  return info->initial_instructions_length;
}
// The parse owns nothing, so there is nothing to release.
void crash_async_dwarf_cie_info_free(crash_async_dwarf_cie_info_t*) {}


// Parses the FDE whose length field is at address, finds its CIE, and reuses cache when it already
// holds that CIE. It then reads the pc range and locates the instruction bytes.
template <typename machine_ptr>
static crash_error_t fdeInfoInit(crash_async_dwarf_fde_info_t* info, const crash_async_mobject_t* mobj,
                                 const crash_async_byteorder_t* byteorder, std::uint64_t address, bool debug_frame,
                                 CieCache* cache) {
  *info = {};
  const std::uint64_t section = mobj->task_address;
  std::uint64_t length, header;
  bool dwarf64;
  if (!readLength(mobj, byteorder, address, &length, &header, &dwarf64)) return CRASH_E_INVAL;
  const std::uint64_t content = address + header;
  info->fde_offset = content - section;
  info->fde_length = length;
  std::uint64_t cie_pointer;
  // The CIE pointer is as wide as the record format: 8 bytes in 64-bit records, 4 otherwise.
  if (dwarf64) {
    if (!readAt(mobj, byteorder, content, &cie_pointer)) return CRASH_E_INVAL;
  } else {
    std::uint32_t v;
    if (!readAt(mobj, byteorder, content, &v)) return CRASH_E_INVAL;
    cie_pointer = v;
  }
  std::uint64_t cie_address;
  if (debug_frame) {
    // In .debug_frame the pointer is an offset from the section start.
    if (__builtin_add_overflow(section, cie_pointer, &cie_address)) return CRASH_E_INVAL;
  } else {
    // In .eh_frame the pointer is a distance back from the pointer field itself. For example,
    // content 0x2010 with pointer 0x10 gives a CIE at 0x2000. A CIE before the section is refused.
    if (cie_pointer > content || content - cie_pointer < section) return CRASH_E_INVAL;
    cie_address = content - cie_pointer;
  }
  info->cie_offset = cie_address - section;
  const crash::async::gnu_ehptr_reader<machine_ptr> reader(byteorder);
  CieCache local;
  // Without a caller's cache, a local one holds the CIE for this call only.
  if (cache == nullptr) cache = &local;
  // The CIE is parsed only when the cache is empty or holds a different CIE.
  if (!cache->valid || cache->address != cie_address) {
    crash_async_dwarf_cie_info_t cie;
    if (const crash_error_t err = crash_async_dwarf_cie_info_init<machine_ptr>(&cie, mobj, byteorder, &reader, cie_address);
        err != CRASH_E_NONE) {
      return err;
    }
    cache->valid = true;
    cache->address = cie_address;
    cache->has_eh_augmentation = cie.has_eh_augmentation;
    cache->encoding =
        cie.has_eh_augmentation && cie.eh_augmentation.has_pointer_encoding ? cie.eh_augmentation.pointer_encoding : 0;
    cache->cie = cie;
  }
  const std::uint8_t encoding = cache->encoding;
  std::uint64_t at = content + (dwarf64 ? 8 : 4);
  machine_ptr start = 0, range = 0;
  std::uint64_t size = 0;
  // The start address uses the full encoding, so a base and an indirection apply.
  if (const crash_error_t err = reader.read(mobj, at, 0, encoding, &start, &size); err != CRASH_E_NONE) return err;
  at += size;
  // The range is a length, so only the format nibble is used. For example, pcrel|sdata4 (0x1B) is
  // read as a plain sdata4 (0x0B).
  if (const crash_error_t err = reader.read(mobj, at, 0, encoding & 0x0F, &range, &size); err != CRASH_E_NONE) return err;
  at += size;
  machine_ptr end;
  // The end must fit machine_ptr. For example, a 32-bit start of 0xFFFFFFF0 with a range of 0x20
  // fails.
  if (__builtin_add_overflow(start, range, &end)) return CRASH_E_INVAL;
  info->pc_start = start;
  info->pc_end = end;
  // The FDE's augmentation data is skipped by its length and not decoded.
  if (cache->has_eh_augmentation) {
    std::uint64_t data_length, n;
    if (const crash_error_t err = crash_async_dwarf_read_uleb128(mobj, at, 0, &data_length, &n); err != CRASH_E_NONE) {
      return err;
    }
    at += n + data_length;
  }
  info->instructions_offset = at - section;
  const std::uint64_t used = at - content;
  // A header that runs past the record length is refused. Otherwise the rest of the record is the
  // instruction stream.
  if (used > length) return CRASH_E_INVAL;
  info->instructions_length = length - used;
  return CRASH_E_NONE;
}

template <typename machine_ptr>
crash_error_t crash_async_dwarf_fde_info_init(crash_async_dwarf_fde_info_t* info, const crash_async_mobject_t* mobj,
                                              const crash_async_byteorder_t* byteorder, std::uint64_t address,
                                              bool debug_frame) {
  // Passes no cache, so each call parses the FDE's CIE afresh.
  return fdeInfoInit<machine_ptr>(info, mobj, byteorder, address, debug_frame, nullptr);
}

std::uint64_t crash_async_dwarf_fde_info_instructions_offset(const crash_async_dwarf_fde_info_t* info) {
  return info->instructions_offset;
}
std::uint64_t crash_async_dwarf_fde_info_instructions_length(const crash_async_dwarf_fde_info_t* info) {
  return info->instructions_length;
}
// The parse owns nothing, so there is nothing to release.
void crash_async_dwarf_fde_info_free(crash_async_dwarf_fde_info_t*) {}

// Instantiations for both pointer widths, because the definitions live only in this file.
template crash_error_t crash_async_dwarf_cie_info_init<std::uint32_t>(crash_async_dwarf_cie_info_t*,
                                                                      const crash_async_mobject_t*,
                                                                      const crash_async_byteorder_t*,
                                                                      const crash::async::gnu_ehptr_reader<std::uint32_t>*,
                                                                      std::uint64_t);
template crash_error_t crash_async_dwarf_cie_info_init<std::uint64_t>(crash_async_dwarf_cie_info_t*,
                                                                      const crash_async_mobject_t*,
                                                                      const crash_async_byteorder_t*,
                                                                      const crash::async::gnu_ehptr_reader<std::uint64_t>*,
                                                                      std::uint64_t);
template crash_error_t crash_async_dwarf_fde_info_init<std::uint32_t>(crash_async_dwarf_fde_info_t*,
                                                                      const crash_async_mobject_t*,
                                                                      const crash_async_byteorder_t*, std::uint64_t, bool);
template crash_error_t crash_async_dwarf_fde_info_init<std::uint64_t>(crash_async_dwarf_fde_info_t*,
                                                                      const crash_async_mobject_t*,
                                                                      const crash_async_byteorder_t*, std::uint64_t, bool);
