/* calculateDetection, the detection hook's entry, in the platform's calling
   convention. A check whose target is null or not the player jumps on to the
   function in replacedCalculateDetection; a check against the player jumps
   to HandleDetectionOfPlayer (detection.cpp). Both receive the game's ten
   arguments untouched and return straight to the game's call site. */

#define FORM_ID       0x14  /* TESForm: the form ID's offset */
#define PLAYER_REF    0x14  /* the player's reference */

#if defined(_WIN32)

#define TARGET %rdx         /* Microsoft x64: the second argument */

.macro BEGIN name
        .section .text
        .p2align 4
        .globl  \name
        .def    \name; .scl 2; .type 32; .endef
        .seh_proc \name
\name:
        .seh_endprologue
.endm

.macro END name
        .seh_endproc
.endm

#else

#define TARGET %rsi         /* System V: the second argument */

        .hidden HandleDetectionOfPlayer
        .hidden replacedCalculateDetection

.macro BEGIN name
        .text
        .p2align 4
        .globl  \name
        .type   \name, @function
\name:
        .cfi_startproc
.endm

.macro END name
        .cfi_endproc
        .size   \name, . - \name
.endm

#endif

        BEGIN   calculateDetection
        testq   TARGET, TARGET
        je      1f
        cmpl    $PLAYER_REF, FORM_ID(TARGET)
        je      HandleDetectionOfPlayer
1:      jmp     *replacedCalculateDetection(%rip)
        END     calculateDetection

#if !defined(_WIN32)
        .section .note.GNU-stack,"",@progbits
#endif
