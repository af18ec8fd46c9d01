/* A vendor-style library for the load-by-name tests; built twice, the second time
   without its second function. */
int QxTestAdd(int a, int b) { return a + b; }
#ifndef QX_TEST_PARTIAL
int QxTestTwice(int a) { return 2 * a; }
#endif
