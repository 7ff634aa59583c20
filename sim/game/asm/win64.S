/* The game's code, Microsoft x64 convention (Windows build). */

        .text

/* std::uintptr_t GameImageBase(): where this image starts. */
        .globl  GameImageBase
        .def    GameImageBase; .scl 2; .type 32; .endef
GameImageBase:
        leaq    __ImageBase(%rip), %rax
        ret
