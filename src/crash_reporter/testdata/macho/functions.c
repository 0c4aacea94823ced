/* Functions, data and pointers of the Mach-O fixtures. The pointers in data make the rebase
   entries the fixture loader applies. */
int fixture_counter = 3;
int *fixture_counter_pointer = &fixture_counter;
extern void fixture_external_function(void);

static int fixture_helper(int x) { return x * 7 + fixture_counter; }

__attribute__((noinline)) int fixture_add(int a, int b) { return fixture_helper(a) + b; }

__attribute__((noinline)) int fixture_loop(int n) {
  int sum = 0;
  for (int i = 0; i < n; ++i) sum += fixture_add(i, sum);
  return sum;
}

__attribute__((noinline)) long fixture_many_arguments(long a, long b, long c, long d, long e, long f, long g) {
  long local[8];
  for (int i = 0; i < 8; ++i) local[i] = a * i + b - c + d * e - f + g;
  return local[(a + b) & 7] + fixture_loop((int)c);
}

void fixture_calls_external(void) { fixture_external_function(); }

int (*fixture_table[2])(int, int) = {fixture_add, 0};

/* A frame too large for an immediate stack size: without a frame pointer its size is read
   from the function's own instruction. */
__attribute__((noinline)) int fixture_big_frame(int n) {
  volatile char buffer[4096];
  for (int i = 0; i < n && i < 4096; ++i) buffer[i] = (char)i;
  return buffer[n & 4095] + fixture_add(n, 1) + fixture_loop(n);
}
