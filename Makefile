.PHONY: run test build clean

build:
	bash scripts/setup.sh
	bash scripts/build.sh

run: build
	./build/varlinde

test:
	bash scripts/test.sh

clean:
	rm -rf build
