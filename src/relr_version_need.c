/* The optimised application library packs its relative relocations (DT_RELR). glibc loads such a
   library only if it asks for the GLIBC_ABI_DT_RELR version of libc, which lld 14 does not add by
   itself: a reference to the version's own symbol adds it. The reference is weak and never read. */
extern const char GLIBC_ABI_DT_RELR[] __attribute__((weak));
__attribute__((used, retain)) const void* const app_relr_version_need = GLIBC_ABI_DT_RELR;
