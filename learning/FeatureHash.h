// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Feature identities. They are stored, so they must not change between Qt
// versions or machines: qHash() is seeded per process and may use the CPU's AES
// instructions, so these are the fixed FNV-1a and SplitMix64 definitions.
#include <QByteArrayView>
#include <cstdint>

namespace FeatureHash {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ull;

inline std::uint64_t ofBytes(QByteArrayView bytes)
{
    std::uint64_t h = kFnvOffset;
    for (char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= kFnvPrime;
    }
    return h;
}

// SplitMix64's finaliser: spreads FNV's weak low bits over the whole word.
inline std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
}

inline std::uint64_t ofWord(QByteArrayView word)
{
    return mix(ofBytes(word));
}

// An orthogonal sparse bigram: the word `distance` places before, then this one.
inline std::uint64_t ofPair(std::uint64_t earlier, std::uint64_t later, int distance)
{
    return mix(earlier * 0x9e3779b97f4a7c15ull + (later ^ (std::uint64_t(distance) << 56)));
}

} // namespace FeatureHash
