/* One site entered from four threads, five times each: one block with 20
 * instances under the root, whichever thread entered it. */
#include <pthread.h>
#include <zemlo/annotate.h>

static volatile long sink;

static void* worker(void* arg) {
  (void)arg;
  for (int i = 0; i < 5; i++) {
    zemlo_site_begin("shared");
    for (int k = 0; k < 50; k++) sink += k;
    zemlo_site_end();
  }
  return 0;
}

int main(void) {
  pthread_t threads[4];
  for (int i = 0; i < 4; i++) pthread_create(&threads[i], 0, worker, 0);
  for (int i = 0; i < 4; i++) pthread_join(threads[i], 0);
  return 0;
}
