#pragma once

// Counts heap allocations (malloc, calloc, realloc and all that build on
// them, operator new included) made by one watched thread while counting is on.
namespace allocations
{
// False in sanitizer builds, whose runtime owns the allocator.
bool available();
void watchThisThread();
void start();
int stop(); // the number counted since start
} // namespace allocations
