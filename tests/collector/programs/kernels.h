// The loop kernels of kernels.S.
#ifndef ZT_KERNELS_H
#define ZT_KERNELS_H
long zt_nest(long outer, long inner);
// The process tests rely on scan finding exactly two loops here.
long zt_walks(const long* buf, long n_seq, long n_stride, long stride);
void zt_loop_calls(long n, void (*fn)(long));
void zt_noop(long i);
// Scanned from libzt.so, where those tests expect one loop.
long zt_lib_walk(const long* buf, long n);
void zt_fill(long* buf, long n);
long zt_gather(const long* buf, const long* index, long n);
void zt_poke(long* p, long n);
#endif
