/* An MPI program for the collector's tests: every rank walks an array of
 * its own, rank 0 also a shared one, and the ranks' sums are reduced onto
 * rank 0, which prints the total. */
#include <mpi.h>
#include <stdio.h>

static long own[4096];
static long shared[8192];

int main(int argc, char** argv) {
  MPI_Init(&argc, &argv);
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  long sum = 0;
  for (int i = 0; i < 4096; ++i) own[i] = (long)i * (rank + 1);
  for (int i = 0; i < 4096; ++i) sum += own[i];
  if (rank == 0) {
    for (int i = 0; i < 8192; ++i) shared[i] = i;
    for (int i = 0; i < 8192; ++i) sum += shared[i];
  }
  long total = 0;
  MPI_Reduce(&sum, &total, 1, MPI_LONG, MPI_SUM, 0, MPI_COMM_WORLD);
  if (rank == 0) printf("total %ld\n", total);
  MPI_Finalize();
  return 0;
}
