/*
 * libqelnotify.so: the region annotations as exported C functions, for
 * programs that cannot include zemlo/annotate.h (other languages through
 * their foreign-function interface) and for programs that load this library
 * from the path collect puts in ORVANE_LIBQELNOTIFY64 / ORVANE_LIBQELNOTIFY32.
 *
 * Each function sends the same client request as the header, with the
 * caller's return address, so that the tool names the region's place in the
 * caller's code, not in this library. Outside the tool nothing happens.
 */
#define ZEMLO_ANNOTATE_EXTERN
#include "zemlo/annotate.h"

#define ZEMLO_EXPORT __attribute__((visibility("default"), noinline))

ZEMLO_EXPORT void zemlo_task_begin(const char* name) {
  zemlo__request(ZEMLO_REQUEST_REGION_BEGIN, ZEMLO_KIND_TASK, (unsigned long)name,
                 (unsigned long)__builtin_return_address(0));
}

ZEMLO_EXPORT void zemlo_task_end(void) {
  zemlo__request(ZEMLO_REQUEST_REGION_END, ZEMLO_KIND_TASK, 0, 0);
}

ZEMLO_EXPORT void zemlo_site_begin(const char* name) {
  zemlo__request(ZEMLO_REQUEST_REGION_BEGIN, ZEMLO_KIND_SITE, (unsigned long)name,
                 (unsigned long)__builtin_return_address(0));
}

ZEMLO_EXPORT void zemlo_site_end(void) {
  zemlo__request(ZEMLO_REQUEST_REGION_END, ZEMLO_KIND_SITE, 0, 0);
}
