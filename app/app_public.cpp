/*
 * Forwards the start-up call for the shared display parts to app_popup_init.
 */
#include "app/app_public.h"

#include "app/app_popup.h"

void app_public_init() { app_popup_init(); }
