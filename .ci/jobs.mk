# The CI jobs side by side, for .ci/run: `make -k -j N -f .ci/jobs.mk` gives the builds of every job
# one shared pool of N slots (each build's make takes its slots from it), so the machine is kept busy
# and never oversubscribed. The fuzz targets run after the suite of the build they share.
FUZZ_SECONDS ?= 30
JOB = +@scripts/ci/job.sh

all: plain asan tsan armhf

plain:
	$(JOB) plain ./test.sh
asan:
	$(JOB) asan scripts/ci/asan.sh; s=$$?; scripts/ci/job.sh fuzz scripts/ci/fuzz.sh $(FUZZ_SECONDS) && exit $$s
tsan:
	$(JOB) tsan scripts/ci/tsan.sh
armhf:
	$(JOB) armhf scripts/ci/armhf.sh

.PHONY: all plain asan tsan armhf
