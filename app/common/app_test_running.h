// The template that the running test of each kind was started or resumed with: the command entries
// set it when they queue a start, a resume or a continue, and clear it at an exit; a template saved on
// the pages reaches the running test when it is that template.
#pragma once

enum test_kind { TEST_KIND_DSG = 0, TEST_KIND_CHG = 1, TEST_KIND_UPS = 2, TEST_KIND_COUNT = 3 };
// The template of the running test of `kind` (-1 none).
void test_running_template_set(test_kind kind, int index);
int test_running_template(test_kind kind);
