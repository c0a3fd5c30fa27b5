# The CI jobs side by side, for .ci/run: `make -k -j N -f .ci/jobs.mk` gives the builds of every job
# one shared pool of N slots (each build's make takes its slots from it), so the machine is kept busy
# and never oversubscribed. The fuzz targets run after the suite of the build they share.
FUZZ_SECONDS ?= 30
# With four builds and suites on one machine, an end-to-end test can miss one of its time-outs; each
# failed test gets one more run (--repeat until-pass:2), so a test that fails twice fails the job.
RETRY = --repeat until-pass:2
JOB = +@scripts/ci/job.sh

all: plain asan tsan armhf

plain:
	$(JOB) plain ./test.sh $(RETRY)
asan:
	$(JOB) asan scripts/ci/asan.sh $(RETRY); s=$$?; scripts/ci/job.sh fuzz scripts/ci/fuzz.sh $(FUZZ_SECONDS) && exit $$s
tsan:
	$(JOB) tsan scripts/ci/tsan.sh $(RETRY)
armhf:
	$(JOB) armhf scripts/ci/armhf.sh $(RETRY)

.PHONY: all plain asan tsan armhf
