/* The executable's file version, as an ELF note: owner "FileVersion", type 1,
   two words major << 16 | minor and patch << 16 | build. */

        .section .note.file_version,"a",@note
        .balign 4
        .long   12
        .long   8
        .long   1
        .asciz  "FileVersion"
        .balign 4
        .long   (QP_GAME_MAJOR << 16) | QP_GAME_MINOR
        .long   (QP_GAME_PATCH << 16) | QP_GAME_BUILD

        .section .note.GNU-stack,"",@progbits
