/* Every check of the interpreter's layouts that this folder relies on,
   run once at the first load: 0 when all hold for the running interpreter,
   else -1 with SystemError set. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int storer_interpreter_layout_check(void);

#ifdef __cplusplus
}
#endif
