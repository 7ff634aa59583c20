/* The game's code, Microsoft x64 convention (Windows build). Each routine
   has unwind data, as the game's code does. */

        .section .text

/* std::uintptr_t GameImageBase(): where this image starts. */
        .globl  GameImageBase
        .def    GameImageBase; .scl 2; .type 32; .endef
GameImageBase:
        leaq    __ImageBase(%rip), %rax
        ret

.macro BEGIN name
        .p2align 4
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
.endm

.macro END name
        .seh_endproc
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

/* std::uintptr_t (source, target, value, a4 ... a10): four arguments in
   registers, six on the stack above the caller's shadow space, all passed on
   to the game's detection function; its result is the routine's. */
.macro DETECTION_ROUTINE name, site
        BEGIN   \name
        subq    $0x58, %rsp
        .seh_stackalloc 0x58
        .seh_endprologue
        movq    0x80(%rsp), %rax
        movq    %rax, 0x20(%rsp)
        movq    0x88(%rsp), %rax
        movq    %rax, 0x28(%rsp)
        movq    0x90(%rsp), %rax
        movq    %rax, 0x30(%rsp)
        movq    0x98(%rsp), %rax
        movq    %rax, 0x38(%rsp)
        movq    0xA0(%rsp), %rax
        movq    %rax, 0x40(%rsp)
        movq    0xA8(%rsp), %rax
        movq    %rax, 0x48(%rsp)
        CALL_AT \name, \site, GameCalculateDetection
        addq    $0x58, %rsp
        ret
        END     \name
.endm

/* std::int32_t (thiefSkill, targetSkill, valueStolen, weightStolen, thief,
   target, passThrough, form): xmm0, xmm1, r8d, xmm3, then four on the stack,
   passed on to the game's pickpocket chance function. */
.macro PICKPOCKET_ROUTINE name, site
        BEGIN   \name
        subq    $0x48, %rsp
        .seh_stackalloc 0x48
        .seh_endprologue
        movq    0x70(%rsp), %rax
        movq    %rax, 0x20(%rsp)
        movq    0x78(%rsp), %rax
        movq    %rax, 0x28(%rsp)
        movq    0x80(%rsp), %rax
        movq    %rax, 0x30(%rsp)
        movq    0x88(%rsp), %rax
        movq    %rax, 0x38(%rsp)
        CALL_AT \name, \site, GamePickpocketChance
        addq    $0x48, %rsp
        ret
        END     \name
.endm

/* The pickpocket display: the chance from the display's own chance function
   (arguments passed on), then the interface set with (thief, target, chance, true).
   Both results go to GameDisplayResult; the chance is returned. */
.macro DISPLAY_ROUTINE name, chanceSite, interfaceSite
        BEGIN   \name
        pushq   %rbx
        .seh_pushreg %rbx
        pushq   %rsi
        .seh_pushreg %rsi
        pushq   %rdi
        .seh_pushreg %rdi
        subq    $0x40, %rsp
        .seh_stackalloc 0x40
        .seh_endprologue
        movq    0x80(%rsp), %rbx
        movq    %rbx, 0x20(%rsp)
        movq    0x88(%rsp), %rsi
        movq    %rsi, 0x28(%rsp)
        movq    0x90(%rsp), %rax
        movq    %rax, 0x30(%rsp)
        movq    0x98(%rsp), %rax
        movq    %rax, 0x38(%rsp)
        CALL_AT \name, \chanceSite, GameDisplayChance
        movl    %eax, GameDisplayResult(%rip)
        movl    %eax, %edi
        movq    %rbx, %rcx
        movq    %rsi, %rdx
        movslq  %eax, %r8
        movl    $1, %r9d
        CALL_AT \name, \interfaceSite, GameSetPickpocketInterface
        movb    %al, GameDisplayResult+4(%rip)
        movl    %edi, %eax
        addq    $0x40, %rsp
        popq    %rdi
        popq    %rsi
        popq    %rbx
        ret
        END     \name
.endm

/* std::uint32_t GameCurrentThreadId(): the thread ID in the thread's
   environment block (GetCurrentThreadId). */
        BEGIN   GameCurrentThreadId
        .seh_endprologue
        movl    %gs:0x48, %eax
        ret
        END     GameCurrentThreadId

/* bool GameProtectReadOnly(void* start, std::size_t size): VirtualProtect
   with PAGE_READONLY, the previous protection kept on the stack. */
        BEGIN   GameProtectReadOnly
        subq    $0x38, %rsp
        .seh_stackalloc 0x38
        .seh_endprologue
        movl    $0x02, %r8d
        leaq    0x28(%rsp), %r9
        call    *__imp_VirtualProtect(%rip)
        testl   %eax, %eax
        setne   %al
        addq    $0x38, %rsp
        ret
        END     GameProtectReadOnly

/* Each routine in the Special Edition layout and the Anniversary Edition one. */
        DETECTION_ROUTINE  GameDetectionRoutineSe, 0x526
        DETECTION_ROUTINE  GameDetectionRoutineAe, 0x45C
        PICKPOCKET_ROUTINE GamePickpocketRoutineSe, 0x128
        PICKPOCKET_ROUTINE GamePickpocketRoutineAe, 0x140
        DISPLAY_ROUTINE    GameDisplayRoutineSe, 0x213, 0x2B6
        DISPLAY_ROUTINE    GameDisplayRoutineAe, 0x21C, 0x2C4
