// The words of a main-thread call request: pointers packed into and read out of the parameter
// words, and the call that queues a request on the main thread and waits for its result.
#pragma once

#include "Main/ASyncLoad/ASyncLoad.h"

#include <cstdint>
#include <initializer_list>

namespace Kovra::main_call {

template <class T>
uintptr_t Word(T* pointer) {
    return reinterpret_cast<uintptr_t>(pointer);
}
template <class T>
T* Pointer(const MAIN_CALL_REQUEST* request, int index) {
    return reinterpret_cast<T*>(request->params[index]);
}
inline intptr_t Call(MAIN_CALL_FUNCTION function, std::initializer_list<uintptr_t> words) {
    MAIN_CALL_REQUEST request{};
    request.function = function;
    int i = 0;
    for (uintptr_t word : words) request.params[i++] = word;
    return Async_MainThread_Call(&request);
}

}  // namespace Kovra::main_call
