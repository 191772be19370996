// What GCC's code expects of a C and C++ runtime, where there is none.
// Built without the builtins, so that these loops are not made calls to
// themselves.
#include <stddef.h>
#include <stdint.h>

extern "C" {

// The 386's string moves, a double word at a time and then the bytes
// left: a row's bytes come from the file's block this way (ES is DS, and
// the direction flag is clear, as the start leaves it).
void* memcpy(void* to, const void* from, size_t size)
{
    void* out = to;
    size_t words = size / 4;
    size_t bytes = size % 4;
    asm volatile("rep movsl" : "+D"(out), "+S"(from), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(out), "+S"(from), "+c"(bytes) : : "memory");
    return to;
}

void* memmove(void* to, const void* from, size_t size)
{
    auto* out = static_cast<unsigned char*>(to);
    const auto* in = static_cast<const unsigned char*>(from);
    if (out < in) {
        return memcpy(to, from, size);
    }
    while (size-- != 0) {
        out[size] = in[size];
    }
    return to;
}

void* memset(void* to, int value, size_t size)
{
    void* out = to;
    const uint32_t pattern = static_cast<uint8_t>(value) * 0x01010101u;
    size_t words = size / 4;
    size_t bytes = size % 4;
    asm volatile("rep stosl" : "+D"(out), "+c"(words) : "a"(pattern) : "memory");
    asm volatile("rep stosb" : "+D"(out), "+c"(bytes) : "a"(pattern) : "memory");
    return to;
}

int memcmp(const void* left, const void* right, size_t size)
{
    const auto* a = static_cast<const unsigned char*>(left);
    const auto* b = static_cast<const unsigned char*>(right);
    for (; size != 0; --size, ++a, ++b) {
        if (*a != *b) {
            return *a < *b ? -1 : 1;
        }
    }
    return 0;
}

size_t strlen(const char* text)
{
    size_t length = 0;
    while (text[length] != '\0') {
        ++length;
    }
    return length;
}

// 64-bit division, which i386 code leaves to the runtime.
unsigned long long __udivmoddi4(unsigned long long dividend, unsigned long long divisor, unsigned long long* remainder)
{
    unsigned long long quotient = 0;
    unsigned long long rest = 0;
    for (int bit = 63; bit >= 0; --bit) {
        rest = (rest << 1) | ((dividend >> bit) & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= 1ULL << bit;
        }
    }
    if (remainder != nullptr) {
        *remainder = rest;
    }
    return quotient;
}

unsigned long long __udivdi3(unsigned long long dividend, unsigned long long divisor)
{
    return __udivmoddi4(dividend, divisor, nullptr);
}

unsigned long long __umoddi3(unsigned long long dividend, unsigned long long divisor)
{
    unsigned long long remainder;
    __udivmoddi4(dividend, divisor, &remainder);
    return remainder;
}

long long __divdi3(long long dividend, long long divisor)
{
    const bool negative = (dividend < 0) != (divisor < 0);
    const unsigned long long quotient = __udivdi3(
        dividend < 0 ? 0 - static_cast<unsigned long long>(dividend) : static_cast<unsigned long long>(dividend),
        divisor < 0 ? 0 - static_cast<unsigned long long>(divisor) : static_cast<unsigned long long>(divisor));
    return static_cast<long long>(negative ? 0 - quotient : quotient);
}

int __popcountsi2(unsigned value)
{
    int count = 0;
    for (; value != 0; value &= value - 1) {
        ++count;
    }
    return count;
}

// Destructors of static objects are never run: the program ends by INT 21h
// 4Ch.
void* __dso_handle = nullptr;
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }

// A pure virtual call or a deleting destructor: never made, nothing is
// allocated.
void __cxa_pure_virtual()
{
    for (;;) {
    }
}
}

void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
