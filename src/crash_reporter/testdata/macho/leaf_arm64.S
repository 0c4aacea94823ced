// Assembly functions of the arm64 fixture: a leaf, and a function whose hand-written CFI the
// compact format cannot express (a register saved out of its pair slot), so it gets a DWARF-mode
// encoding.
        .text
        .globl _fixture_assembly_leaf
        .p2align 2
_fixture_assembly_leaf:
        add x0, x0, #1
        ret

        .globl _fixture_assembly_cfi
        .p2align 2
_fixture_assembly_cfi:
        .cfi_startproc
        sub sp, sp, #32
        .cfi_def_cfa_offset 32
        str x19, [sp, #8]
        .cfi_offset x19, -24
        str x30, [sp, #16]
        .cfi_offset x30, -16
        bl _fixture_assembly_leaf
        ldr x30, [sp, #16]
        ldr x19, [sp, #8]
        add sp, sp, #32
        ret
        .cfi_endproc
