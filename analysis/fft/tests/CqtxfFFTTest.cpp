// Tests of the FFT objects of the table of vector primitives and the window
// generator.
#include <gtest/gtest.h>
