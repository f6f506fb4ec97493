# Zorvik CLI. `make run` builds and starts the window; `make test` runs every
# test. Both install what is missing first (Debian packages, npm packages).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
# `make test` builds with warnings as errors; a plain build only shows them.
# Both use one build tree with the same compile commands: the compiler
# launcher (tools/compile-launcher) adds -Werror when the build's environment
# asks for it, and before such a build the objects compiled with warnings are
# removed, so that only those are compiled again.
WERROR ?= OFF
# Where scripts/install-deps puts a Node.js and npm when the PATH has none new
# enough for the page's build; its bin/ comes first on every recipe's PATH (an
# empty or missing folder changes nothing).
DEPS_DIR ?= $(CURDIR)/.deps
export ZORVIK_DEPS_DIR := $(DEPS_DIR)
export PATH := $(DEPS_DIR)/node/bin:$(PATH)
# Debian's Node.js trusts the system's certificates; the fetched one only
# those it was built with, so behind a network that intercepts TLS its npm
# cannot reach the registry. Where the system has a bundle (the one OpenSSL
# is told to use, or Debian's) and the user named no extra certificates of
# their own, every recipe's Node.js trusts the system's as well.
SYSTEM_CA_BUNDLE := $(or $(SSL_CERT_FILE),/etc/ssl/certs/ca-certificates.crt)
ifeq ($(origin NODE_EXTRA_CA_CERTS),undefined)
ifneq ($(wildcard $(SYSTEM_CA_BUNDLE)),)
export NODE_EXTRA_CA_CERTS := $(SYSTEM_CA_BUNDLE)
endif
endif

.PHONY: all deps configure build app run test soak tsan bench format clean

all: build

deps:
	bash scripts/install-deps

# What the window needs. `make run` builds only these; `make build` (and so
# `make test`, `make bench`, `make soak`) builds every target of the tree: the
# tests, benchmarks and the protocol harness besides. One tree and the same
# compile commands either way, so neither compiles again what the other built.
APP_TARGETS = zorvik-cli

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	@if [ "$(WERROR)" = ON ]; then bash tools/compile-launcher --forget-warned $(BUILD_DIR); fi

build: configure
	ZORVIK_WERROR=$(if $(filter ON,$(WERROR)),1,0) cmake --build $(BUILD_DIR) -j $(JOBS)

app: configure
	ZORVIK_WERROR=$(if $(filter ON,$(WERROR)),1,0) cmake --build $(BUILD_DIR) -j $(JOBS) --target $(APP_TARGETS)

run: app
	$(BUILD_DIR)/zorvik-cli

test: WERROR = ON
test: build
	BUILD_DIR=$(BUILD_DIR) bash scripts/run-tests

# Half an hour of ordinary use in the real window (`make test` runs three minutes of it).
soak: build
	cd tests && ZORVIK_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) ZK_SOAK_SECONDS=$${ZK_SOAK_SECONDS:-1800} \
	  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node --test e2e/soak.test.mjs

# The terminal, MCP and event outbox tests under ThreadSanitizer, in a build
# tree of their own. Slow, so not part of `make test`.
tsan: deps
	JOBS=$(JOBS) bash scripts/run-tsan

bench: build
	BUILD_DIR=$(BUILD_DIR) bash scripts/run-benchmarks

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i
	cd src-ui && npm run --silent format

clean:
	rm -rf $(BUILD_DIR) src-ui/dist
