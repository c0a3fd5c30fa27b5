/*
 * Keeps one atomic template index per test kind, so threads can set and read it without a lock.
 */
#include "app/common/app_test_running.h"

#include <atomic>

namespace {
std::atomic<int> running_template[TEST_KIND_COUNT] = {{-1}, {-1}, {-1}};
}  // namespace

void test_running_template_set(test_kind kind, int index) {
    if (kind < TEST_KIND_COUNT) running_template[kind] = index;
}

int test_running_template(test_kind kind) { return kind < TEST_KIND_COUNT ? running_template[kind].load() : -1; }
