#pragma once

// The local fake of the update service, for tests in C++. (Filled in with
// the network tests.)
