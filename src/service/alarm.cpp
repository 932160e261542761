/*
 * Gives the abstract alarm its one out-of-line definition, the defaulted destructor.
 */
#include "service/alarm.h"

Alarm::~Alarm() = default;
