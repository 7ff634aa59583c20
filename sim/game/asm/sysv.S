/* The game's code, System V x86-64 convention (Linux build). */

        .text

/* std::uintptr_t GameImageBase(): where this image starts. */
        .hidden __ehdr_start
        .globl  GameImageBase
        .type   GameImageBase, @function
GameImageBase:
        leaq    __ehdr_start(%rip), %rax
        ret
        .size   GameImageBase, .-GameImageBase

        .section .note.GNU-stack,"",@progbits
