/*
 * Runs the folder's layout checks in turn and stops at the first that fails, so the caller sees
 * the exception that check set and no later check runs with an exception already pending.
 */
#include "interpreter/layout_check.h"

#include "interpreter/attribute_cache.h"
#include "interpreter/frames.h"
#include "interpreter/generator_head.h"
#include "interpreter/method_frames.h"
#include "interpreter/monitoring.h"
#include "interpreter/pending_work.h"
#include "interpreter/thread_state.h"

int storer_interpreter_layout_check(void)
{
    if (storer_frames_check() < 0 || storer_method_frames_check() < 0 || storer_generator_head_check() < 0 || storer_pending_work_layout_check() < 0
        || storer_attribute_cache_check() < 0 || storer_thread_state_check() < 0) {
        return -1;
    }
#if STORER_MONITORING_BY_CALLABLES
    if (storer_monitoring_check() < 0) {
        return -1;
    }
#endif
    return 0;
}
