/*
 * Gives callers a non-template resistance search by passing a std::function through the templated
 * walk.
 */
#include "app/pages/ThermistorSearch.h"

TResistanceSearch FindResistance(const TTemperatureOf& f, double target, double coarseTolerance, double fineTolerance,
                                 uint32_t maxR)
{
    return FindResistanceT([&f](float r) { return f(r); }, target, coarseTolerance, fineTolerance, maxR);
}
