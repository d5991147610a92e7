# Two entry points for a fresh machine: `make demo` and `make test`.
# Both first install whatever build packages are missing.

JOBS ?= $(shell nproc)
CLI := build/src/lazarine-cli
GUI := build/src/app/lazarine
SAMPLE_XZ := tests/fixtures/mbr-disk.img.xz
SAMPLE := build/sample/mbr-disk.img
ZEROED_XZ := tests/fixtures/zeroed-disk.img.xz
ZEROED := build/sample/zeroed-disk.img
NTFS_XZ := tests/fixtures/ntfs-disk.img.xz
NTFS := build/sample/ntfs-disk.img

.PHONY: all deps configure build build-cli demo demo-partitions test check check-asan fuzz fuzz-smoke style bench bench-ext-million fixtures failing-check clean gui package package-check

all: build

deps:
	@bash scripts/install-deps

configure: deps
	cmake --preset default

# Everything: the programs, the tests, the fuzz replays and the benches.
build: configure
	cmake --build --preset default -j $(JOBS)

# Only the command-line tool and the default signature file, for the demo.
build-cli: configure
	cmake --build --preset default -j $(JOBS) --target lazarine-cli default_signatures

# The desktop wizard is built only where it can be shown.
HAVE_DISPLAY = $(if $(CI),,$(DISPLAY)$(WAYLAND_DISPLAY))

$(SAMPLE): $(SAMPLE_XZ)
	@mkdir -p $(dir $@)
	xz -dc $< > $@

$(ZEROED): $(ZEROED_XZ)
	@mkdir -p $(dir $@)
	xz -dc $< > $@

$(NTFS): $(NTFS_XZ)
	@mkdir -p $(dir $@)
	xz -dc $< > $@

demo: build-cli $(NTFS)
	@if [ -n "$(HAVE_DISPLAY)" ]; then cmake --build --preset default -j $(JOBS) --target lazarine; fi
	@echo "== partitions of the bundled sample NTFS disk"
	$(CLI) partitions $(NTFS)
	@echo "== recovering its deleted files into ./recovered"
	rm -rf recovered
	$(CLI) --quiet recover $(NTFS) recovered --deleted-only
	@echo "== what was saved"
	@find recovered -type f -printf '%TY-%Tm-%Td %TH:%TM  %10s  %p\n' | sort -k4
	@if [ -z "$$CI" ] && [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(GUI) ]; then \
		echo "== the desktop wizard on the same disk: press Next to walk to its files"; \
		$(GUI) $(NTFS); \
	else \
		echo "== no display (or CI): the wizard starts with 'make gui IMAGE=$(NTFS)'"; \
	fi

demo-partitions: build-cli $(SAMPLE) $(ZEROED)
	@echo "== partition table of the bundled sample disk"
	$(CLI) partitions $(SAMPLE)
	@echo "== whole-disk search on a copy whose partition tables were zeroed"
	$(CLI) partitions $(ZEROED) --search

check: build
	ctest --preset default -j $(JOBS)

check-asan: deps
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)

test: check check-asan

# The fuzz targets, built with clang; warnings are errors there, so this is also the
# clang build of everything below the front ends.
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)

# Every fuzz target for FUZZ_SECONDS (30) from its saved corpus, new finds kept apart; a
# crash fails it. The image libraries leak on damaged EWF chunks (their fault, not ours),
# so leaks are not checked for image_formats.
FUZZ_SECONDS ?= 30
fuzz-smoke: fuzz
	@for t in build-fuzz/fuzz/*_fuzz; do \
		name=$$(basename $$t _fuzz); mkdir -p build-fuzz/found/$$name; \
		echo "== $$name for $(FUZZ_SECONDS) s"; \
		leaks=1; if [ $$name = image_formats ]; then leaks=0; fi; \
		if ! ASAN_OPTIONS=detect_leaks=$$leaks UBSAN_OPTIONS=halt_on_error=1 $$t \
			-max_total_time=$(FUZZ_SECONDS) -detect_leaks=$$leaks \
			-print_final_stats=0 -artifact_prefix=build-fuzz/found/$$name/ build-fuzz/found/$$name \
			fuzz/corpus/$$name > build-fuzz/found/$$name.log 2>&1; then \
			grep -v '^#' build-fuzz/found/$$name.log | tail -40; exit 1; \
		fi; \
		tail -1 build-fuzz/found/$$name.log; \
	done

# Formatting of every source, and clang-tidy on the files a change touched.
style: configure
	bash scripts/check-style

# Builds and starts the desktop wizard, with IMAGE=path already added on its first page.
# Raw devices need root: sudo -E build/src/app/lazarine
gui: configure
	cmake --build --preset default -j $(JOBS) --target lazarine
	$(GUI) $(IMAGE)

# build-package/lazarine_VERSION_ARCH.deb: the programs, data, manual pages, menu entry,
# icons and polkit action, installed under /usr, with dependencies computed from the
# binaries. A build of its own, as the paths inside it differ from a development build's.
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS) --target lazarine lazarine-cli default_signatures package_docs man
	cd build-package && cpack -G DEB

# Installs that package into a fresh Debian chroot, runs it, removes it and checks that
# nothing is left behind (root; fetches Debian packages).
package-check: package
	bash scripts/package-check

bench: build
	build/bench/partition_search_bench 4096
	build/bench/ntfs_scan_bench
	build/bench/fat_scan_bench
	build/bench/exfat_scan_bench
	build/bench/ext_scan_bench
	build/bench/carving_bench
	build/bench/hfsplus_scan_bench
	build/bench/failing_disk_bench

# The ext scan of an 8 GiB volume with a folder of 1,000,000 files, beside debugfs and fls
# (making the image the first time needs root: a loop mount).
bench-ext-million: build
	bench/ext_million.sh

# Recovers fixture volumes served with real read errors (EIO) through nbdfuse and
# nbdkit's ddrescue filter, and checks what came back (root: FUSE). Not part of `test`.
failing-check: build-cli
	@if [ "$$(id -u)" -eq 0 ]; then python3 scripts/failing-check; else sudo python3 scripts/failing-check; fi

fixtures: deps
	@if [ "$$(id -u)" -eq 0 ]; then bash scripts/make-fixtures; else sudo bash scripts/make-fixtures; fi

clean:
	rm -rf build build-asan build-fuzz recovered
