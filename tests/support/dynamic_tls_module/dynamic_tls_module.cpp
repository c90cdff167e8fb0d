// A module with thread-local storage of its own, loaded with dlopen: each thread that touches it
// gets a block of dynamic TLS that the C library allocates with malloc.
extern "C" {

thread_local char dynamicTlsBlock[40];

__attribute__((visibility("default"))) char* touchDynamicTls() {
  dynamicTlsBlock[0] = 1;
  return dynamicTlsBlock;
}
}
