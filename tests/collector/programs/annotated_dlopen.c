/* Calls the annotations through the runtime library, loaded from the path
 * that collect puts in ORVANE_LIBQELNOTIFY64 (ORVANE_LIBQELNOTIFY32 in a
 * 32-bit build), as a program in another language would. Exits 2 when the
 * library cannot be loaded. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

typedef void (*begin_fn)(const char*);
typedef void (*end_fn)(void);

int main(void) {
  const char* path = getenv(sizeof(void*) == 8 ? "ORVANE_LIBQELNOTIFY64" : "ORVANE_LIBQELNOTIFY32");
  void* lib = path ? dlopen(path, RTLD_NOW) : 0;
  if (!lib) {
    fprintf(stderr, "cannot load the runtime library: %s\n", path ? dlerror() : "variable not set");
    return 2;
  }
  begin_fn task_begin = (begin_fn)dlsym(lib, "zemlo_task_begin");
  end_fn task_end = (end_fn)dlsym(lib, "zemlo_task_end");
  begin_fn site_begin = (begin_fn)dlsym(lib, "zemlo_site_begin");
  end_fn site_end = (end_fn)dlsym(lib, "zemlo_site_end");
  if (!task_begin || !task_end || !site_begin || !site_end) return 2;
  volatile long sink = 0;
  task_begin("ffi task");
  for (int i = 0; i < 2; i++) {
    site_begin("ffi site");
    for (int k = 0; k < 10; k++) sink += k;
    site_end();
  }
  task_end();
  dlclose(lib);
  return 0;
}
