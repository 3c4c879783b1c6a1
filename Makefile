# Everything runs inside a virtual environment made in this checkout.
VENV      := .venv
PY        := $(VENV)/bin/python
PIP       := $(PY) -m pip --disable-pip-version-check
BUILD_REQ := "scikit-build-core>=0.10" "numpy>=2.0" cmake ninja
TEST_REQ  := "pytest>=8" "hypothesis>=6" "pillow>=10" "mypy>=1.10"
DIST_REQ  := "build>=1.2"

.PHONY: all demo test install lint format clean wheel check-wheel test-oldest-numpy

all: test

$(PY):
	@python312="$$(tools/find-python)" || exit 1; \
	echo "making $(VENV) with $$python312"; \
	"$$python312" -m venv $(VENV)

$(VENV)/.deps: pyproject.toml Makefile | $(PY)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q $(BUILD_REQ) $(TEST_REQ)
	touch $@

# Non-isolated build into a persistent build folder, so rebuilds are incremental.
install: $(VENV)/.deps
	$(PIP) install -q --no-build-isolation --no-deps .

test: install
	$(PY) -m pytest -q

# The tile sheet of the built-in sample bank.
demo: install
	$(PIP) install -q "pillow>=10"
	$(VENV)/bin/palimar sheet -o build/demo-sheet.png --scale 3 --palette 0F,16,2A,30

# An sdist, and a wheel built from that sdist in an isolated environment, into dist/.
wheel: $(VENV)/.deps
	$(PIP) install -q $(DIST_REQ)
	rm -rf dist
	$(PY) -m build --outdir dist .
	touch dist/.built

dist/.built: pyproject.toml CMakeLists.txt README.md $(wildcard ext/*.* ext/picture/*.* src/palimar/*.*)
	$(MAKE) wheel

# $(call suite-on-wheel,VENV,MORE REQUIREMENTS): a fresh venv with only the wheel (and what it
# and the suite need), then the suite run from outside the checkout, against the wheel.
define suite-on-wheel
	rm -rf $(1)
	@python312="$$(tools/find-python)" || exit 1; "$$python312" -m venv $(1)
	$(1)/bin/python -m pip install -q --disable-pip-version-check \
	    "$$(ls dist/palimar-*.whl)[sheet,test]" $(TEST_REQ) $(2)
	$(1)/bin/python -P -c 'import numpy, palimar; print("NumPy", numpy.__version__, palimar.__file__)'
	cd $(1) && PALIMAR_DIST="$(CURDIR)/dist" bin/python -P -m pytest -q -p no:cacheprovider \
	    "$(CURDIR)/tests"
endef

check-wheel: dist/.built
	$(call suite-on-wheel,build/venv-wheel)

# NumPy 1.26 is the oldest release for Python 3.12.
test-oldest-numpy: dist/.built
	$(call suite-on-wheel,build/venv-numpy-1.26,"numpy==1.26.*")

lint: $(VENV)/.deps
	$(PIP) install -q ruff
	$(VENV)/bin/ruff check src tests bench
	$(VENV)/bin/ruff format --check src tests bench

format: $(VENV)/.deps
	$(PIP) install -q ruff clang-format
	$(VENV)/bin/ruff format src tests bench
	$(VENV)/bin/clang-format -i ext/*.cpp ext/*.hpp ext/picture/*.cpp ext/picture/*.hpp

clean:
	rm -rf build dist
