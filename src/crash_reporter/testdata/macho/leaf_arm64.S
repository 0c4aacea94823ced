// A leaf function in assembly: the last function of the arm64 fixture's text.
        .text
        .globl _fixture_assembly_leaf
        .p2align 2
_fixture_assembly_leaf:
        add x0, x0, #1
        ret
