#pragma once
// Limits for a raw text read in a test, from limits under which the text comes whole: one for a
// text that stops part-way (what came before the stop keeps its seconds, the stop is waited out
// once) and one for a controller that never starts (only the silence is waited for).
#include "device/transfer/RawBlock.h"
#include "tests/common/PeerLimits.h"

inline TRawBlockLimits StopsPartWay(TRawBlockLimits limits)
{
    limits.Gap = peer::kStops;
    return limits;
}

inline TRawBlockLimits NeverStarts(TRawBlockLimits limits)
{
    limits.FirstChar = peer::kSilent;
    return limits;
}
