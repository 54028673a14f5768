// Entry-point guard: no exception ever crosses into the host.
#pragma once

#include <new>

#include "platform/suite_handler.h"

template <class Body>
PF_Err RunContained(Body&& body) {
    try {
        return body();
    } catch (const MissingSuiteError& e) {
        return e.code;
    } catch (const std::bad_alloc&) {
        return PF_Err_OUT_OF_MEMORY;
    } catch (...) {
        return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
}
