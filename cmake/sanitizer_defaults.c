// Options the AddressSanitizer runtime takes before ASAN_OPTIONS, which can still set them.
//
// intercept_tls_get_addr=0: the runtime records each thread's dynamic TLS blocks (those of
// libraries loaded at run time, such as libjpeg behind the picture decoder) by guessing a
// block's bounds from a header an old C library wrote before it. This C library writes no
// such header, so a block that happens to start 16 bytes into a page gets a made-up range,
// and the leak check at exit faults on it ("Tracer caught signal 11") after every test has
// passed. The blocks are allocations of the dynamic loader, which the leak check treats as
// reachable and scans anyway, so no leak goes unseen without the guess.
const char* __asan_default_options(void);
const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
