/* Captures the calling thread's registers as of its call, for crash_async_thread_state_current.
 * Any context: touches only the caller's stack.
 *
 * The routine fills a Linux x86-64 machine context (mcontext_t: 23 general registers, the
 * floating-point pointer, 8 reserved words; 256 bytes) on its own stack:
 *   1. push the frame pointer and reserve the context area;
 *   2. store the general registers as they were at entry (rdi holds the callback, rsi the context);
 *   3. store as rbp the caller's frame pointer, as rsp the stack pointer the caller had at the
 *      call, as rip the return address into the caller, and the flags and code segment;
 *   4. hand the area, the callback and the context to crash_async_thread_state_current_finish,
 *      which builds the state and calls the callback; its result is returned unchanged.
 */
#define GREG(n) ((n) * 8)
#define R8 0
#define R9 1
#define R10 2
#define R11 3
#define R12 4
#define R13 5
#define R14 6
#define R15 7
#define RDI 8
#define RSI 9
#define RBP 10
#define RBX 11
#define RDX 12
#define RAX 13
#define RCX 14
#define RSP 15
#define RIP 16
#define EFL 17
#define CSGSFS 18
#define MCONTEXT_SIZE 256

    .text
    .globl crash_async_thread_state_current
    .type crash_async_thread_state_current, @function
crash_async_thread_state_current:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    subq $MCONTEXT_SIZE, %rsp

    movq %rax, GREG(RAX)(%rsp)
    movq %rbx, GREG(RBX)(%rsp)
    movq %rcx, GREG(RCX)(%rsp)
    movq %rdx, GREG(RDX)(%rsp)
    movq %rdi, GREG(RDI)(%rsp)
    movq %rsi, GREG(RSI)(%rsp)
    movq %r8, GREG(R8)(%rsp)
    movq %r9, GREG(R9)(%rsp)
    movq %r10, GREG(R10)(%rsp)
    movq %r11, GREG(R11)(%rsp)
    movq %r12, GREG(R12)(%rsp)
    movq %r13, GREG(R13)(%rsp)
    movq %r14, GREG(R14)(%rsp)
    movq %r15, GREG(R15)(%rsp)

    movq 0(%rbp), %rax          /* the caller's frame pointer, pushed above */
    movq %rax, GREG(RBP)(%rsp)
    leaq 16(%rbp), %rax         /* the caller's stack pointer once the call returns */
    movq %rax, GREG(RSP)(%rsp)
    movq 8(%rbp), %rax          /* the return address into the caller */
    movq %rax, GREG(RIP)(%rsp)
    pushfq
    popq %rax
    movq %rax, GREG(EFL)(%rsp)
    xorl %eax, %eax
    movw %cs, %ax
    movq %rax, GREG(CSGSFS)(%rsp)

    movq %rsi, %rdx             /* context */
    movq %rdi, %rsi             /* callback */
    movq %rsp, %rdi             /* the machine context */
    call crash_async_thread_state_current_finish@PLT

    leave
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size crash_async_thread_state_current, .-crash_async_thread_state_current

    .section .note.GNU-stack,"",@progbits
