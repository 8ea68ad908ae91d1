# The two entry points: `make run` and `make test` (see README.md).
BUILD_DIR ?= build
export BUILD_DIR

.PHONY: deps build run test clean
deps:
	@scripts/deps.sh

build: deps
	@scripts/build.sh

run: build
	@scripts/run.sh

test: build
	@start=$$(date +%s); \
	cd $(BUILD_DIR) && ctest --output-on-failure -j $$(nproc); rc=$$?; \
	echo "tests took $$(( $$(date +%s) - start )) s"; exit $$rc

clean:
	rm -rf $(BUILD_DIR)
