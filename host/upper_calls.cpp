/*
 * Defines the call table with constant null entries, set before any constructor runs.
 */
#include "host/upper_calls.h"

UpperCalls upper_calls = {};
