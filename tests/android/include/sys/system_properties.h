// Test-only stand-in: Debian ships the platform's cutils headers, whose
// properties.h includes this C-library header, but not the C library that
// provides it. Only the two sizes that cutils/properties.h builds on, with
// the platform's values.
#ifndef LUMO_TESTS_ANDROID_SYS_SYSTEM_PROPERTIES_H
#define LUMO_TESTS_ANDROID_SYS_SYSTEM_PROPERTIES_H

#define PROP_NAME_MAX 32
#define PROP_VALUE_MAX 92

#endif  // LUMO_TESTS_ANDROID_SYS_SYSTEM_PROPERTIES_H
