#include "system/systemevents.h"

SystemEvents::~SystemEvents() = default;
