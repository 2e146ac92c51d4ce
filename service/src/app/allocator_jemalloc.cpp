// The settings of jemalloc, the service's allocator (cmake/Allocator.cmake), read by it before
// the first allocation. A background thread gives freed pages back to the system while the
// service is idle (without it that happens only as a side effect of later allocations), and
// within about a second of their last use, so that the memory of a burst of requests does
// not stay resident afterwards.
extern "C" {
// NOLINTNEXTLINE: the name is the allocator's.
const char* malloc_conf = "background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
