// What the modules would otherwise need from a libstdc++ newer than the one that manylinux2014
// systems have (GCC 4.8's: GLIBCXX_3.4.19, CXXABI_1.3.7), defined here so that each module
// carries it, local to the module through its version script.
//
// GCC 11 and later call std::__throw_bad_array_new_length (GLIBCXX_3.4.29) where an
// allocator is asked for more elements than a size_t can count in bytes, as a vector's copy or
// a hash table's buckets can be. Linking the whole runtime statically is no remedy: the
// libstdc++.a of a newer system needs a newer glibc in turn (__libc_single_threaded of 2.32 in
// its exceptions, arc4random of 2.36 in its random_device).

#include <new>

#if defined(__GLIBCXX__) && _GLIBCXX_RELEASE >= 11

namespace std {

// std::bad_array_new_length derives from std::bad_alloc, which is what the modules catch; its
// own type information is CXXABI_1.3.8, newer again.
[[noreturn]] void __throw_bad_array_new_length() { throw std::bad_alloc(); }

}  // namespace std

#endif
