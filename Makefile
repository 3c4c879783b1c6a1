# Everything runs inside a virtual environment made in this checkout.
VENV      := .venv
PY        := $(VENV)/bin/python
PIP       := $(PY) -m pip --disable-pip-version-check
BUILD_REQ := "scikit-build-core>=0.10" "numpy>=2.0" cmake ninja
TEST_REQ  := "pytest>=8" "hypothesis>=6"

.PHONY: all demo test install lint format clean

all: test

$(PY):
	@python312="$$(tools/find-python)" || exit 1; \
	echo "making $(VENV) with $$python312"; \
	"$$python312" -m venv $(VENV)

$(VENV)/.deps: pyproject.toml | $(PY)
	$(PIP) install -q --upgrade pip
	$(PIP) install -q $(BUILD_REQ) $(TEST_REQ)
	touch $@

# Non-isolated build into a persistent build folder, so rebuilds are incremental.
install: $(VENV)/.deps
	$(PIP) install -q --no-build-isolation --no-deps .

test: install
	$(PY) -m pytest -q

demo: install
	$(PY) -m palimar palette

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
