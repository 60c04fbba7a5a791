// What the processor offers, as the system report at start-up found it; the window back end
// answers.
#pragma once

namespace Kovra {

// 1 when the processor has MMX (every x86-64 processor), 0 before the report ran.
int System_Cpu_HasMmx();

}  // namespace Kovra
