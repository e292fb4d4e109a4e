// Names a loop for the arm64 static analysis (scripts/bench-arm.sh). Built
// with LUMO_MCA_MARKS defined, as only that script does, the mark is an
// assembler comment "lumo-mca NAME N" just before the loop, which the
// script looks for; in every other build it is nothing at all.
#ifndef LUMO_COMMON_MCA_MARK_H
#define LUMO_COMMON_MCA_MARK_H

#ifdef LUMO_MCA_MARKS
#define LUMO_MCA_MARK(name, n) __asm__ volatile("// lumo-mca " name " %0" ::"i"(n))
#else
#define LUMO_MCA_MARK(name, n) ((void)0)
#endif

#endif  // LUMO_COMMON_MCA_MARK_H
