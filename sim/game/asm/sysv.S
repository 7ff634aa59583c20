/* The game's code, System V x86-64 convention (Linux build). */

        .text

/* What the routines call, in the game's C++; none is exported. */
        .hidden GameCalculateDetection
        .hidden GamePickpocketChance
        .hidden GameDisplayChance
        .hidden GameSetPickpocketInterface
        .hidden GameDisplayResult

/* std::uintptr_t GameImageBase(): where this image starts. */
        .hidden __ehdr_start
        .globl  GameImageBase
        .type   GameImageBase, @function
GameImageBase:
        leaq    __ehdr_start(%rip), %rax
        ret
        .size   GameImageBase, .-GameImageBase

.macro BEGIN name
        .p2align 4
        .globl  \name
        .hidden \name
        .type   \name, @function
\name:
        .cfi_startproc
.endm

.macro END name
        .cfi_endproc
        .size   \name, . - \name
.endm

/* A 5-byte call rel32 at exactly `offset` bytes into routine `name`, with
   nops up to it. The code before the site must not reach past it. */
.macro CALL_AT name, offset, callee
        .fill   (\offset) - (. - \name), 1, 0x90
        .if     (. - \name) - (\offset)
        .error  "the call site of \name is not at \offset"
        .endif
        call    \callee
        .if     (. - \name) - (\offset) - 5
        .error  "the call at \name + \offset is not a 5-byte call rel32"
        .endif
.endm

/* std::uintptr_t (source, target, value, a4 ... a10): six arguments in
   registers, four on the stack, all passed on to the game's detection
   function; its result is the routine's. */
.macro DETECTION_ROUTINE name, site
        BEGIN   \name
        subq    $0x28, %rsp
        .cfi_adjust_cfa_offset 0x28
        movq    0x30(%rsp), %rax
        movq    %rax, 0x00(%rsp)
        movq    0x38(%rsp), %rax
        movq    %rax, 0x08(%rsp)
        movq    0x40(%rsp), %rax
        movq    %rax, 0x10(%rsp)
        movq    0x48(%rsp), %rax
        movq    %rax, 0x18(%rsp)
        CALL_AT \name, \site, GameCalculateDetection
        addq    $0x28, %rsp
        .cfi_adjust_cfa_offset -0x28
        ret
        END     \name
.endm

/* std::int32_t (thiefSkill, targetSkill, valueStolen, weightStolen, thief,
   target, passThrough, form): the floats in xmm0-xmm2, the rest in rdi, rsi,
   rdx, rcx, r8, passed on to the game's pickpocket chance function. */
.macro PICKPOCKET_ROUTINE name, site
        BEGIN   \name
        subq    $8, %rsp
        .cfi_adjust_cfa_offset 8
        CALL_AT \name, \site, GamePickpocketChance
        addq    $8, %rsp
        .cfi_adjust_cfa_offset -8
        ret
        END     \name
.endm

/* The pickpocket display: the chance from the display's own chance function
   (arguments passed on), then the interface set with (thief, target, chance, true).
   Both results go to GameDisplayResult; the chance is returned. */
.macro DISPLAY_ROUTINE name, chanceSite, interfaceSite
        BEGIN   \name
        pushq   %rbx
        .cfi_adjust_cfa_offset 8
        .cfi_offset %rbx, -16
        pushq   %r12
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r12, -24
        pushq   %r13
        .cfi_adjust_cfa_offset 8
        .cfi_offset %r13, -32
        movq    %rsi, %rbx
        movq    %rdx, %r12
        CALL_AT \name, \chanceSite, GameDisplayChance
        movl    %eax, GameDisplayResult(%rip)
        movl    %eax, %r13d
        movq    %rbx, %rdi
        movq    %r12, %rsi
        movslq  %eax, %rdx
        movl    $1, %ecx
        CALL_AT \name, \interfaceSite, GameSetPickpocketInterface
        movb    %al, GameDisplayResult+4(%rip)
        movl    %r13d, %eax
        popq    %r13
        .cfi_adjust_cfa_offset -8
        popq    %r12
        .cfi_adjust_cfa_offset -8
        popq    %rbx
        .cfi_adjust_cfa_offset -8
        ret
        END     \name
.endm

/* std::uint32_t GameCurrentThreadId(): the gettid system call. */
        BEGIN   GameCurrentThreadId
        movl    $186, %eax
        syscall
        ret
        END     GameCurrentThreadId

/* bool GameProtectReadOnly(void* start, std::size_t size): the mprotect
   system call with PROT_READ. */
        BEGIN   GameProtectReadOnly
        movl    $10, %eax
        movl    $1, %edx
        syscall
        testq   %rax, %rax
        sete    %al
        ret
        END     GameProtectReadOnly

/* Each routine in the Special Edition layout and the Anniversary Edition one. */
        DETECTION_ROUTINE  GameDetectionRoutineSe, 0x526
        DETECTION_ROUTINE  GameDetectionRoutineAe, 0x45C
        PICKPOCKET_ROUTINE GamePickpocketRoutineSe, 0x128
        PICKPOCKET_ROUTINE GamePickpocketRoutineAe, 0x140
        DISPLAY_ROUTINE    GameDisplayRoutineSe, 0x213, 0x2B6
        DISPLAY_ROUTINE    GameDisplayRoutineAe, 0x21C, 0x2C4

        .section .note.GNU-stack,"",@progbits
