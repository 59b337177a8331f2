#include "commands/upkeep/install_ai_skills.hpp"

// The talvo-deploy skill that install-ai-skills writes into AI tools.
namespace dz::commands::upkeep {

std::string_view talvoDeploySkill() {
  static constexpr std::string_view kText = R"SKILL(---
name: talvo-deploy
description: Deploy to Talvo Pages or Talvo Stacks and configure target-specific Stack CI/CD pipelines
compatibility: opencode
---

# talvo-deploy

Use this skill when the user wants to deploy the current project to Talvo with the `dorezuze` command-line client and your help.

## Goal

Deploy static sites as Talvo Pages and server applications as Talvo stacks. Reuse the company, stack, page and profile IDs already saved in the active `.talvostate` target, and ask the user only for the values that are missing.

## First-time prerequisites

- The user must be logged in: run `dorezuze login` (browser approval) or `dorezuze login --no-browser` (paste a token). Check with `dorezuze companies`.
- Run every command from the project root. Stack projects keep their `Dockerfile` and `docker-compose.talvo.yml` there.

## Choose the deployment service first

- **Pages** serve files exactly as they are: plain HTML/CSS/JS sites and the output of static framework builds (Vite, Astro, Hugo, Next.js static export, ...).
- **Stacks** run server processes: APIs, server-side rendering, workers, databases and anything that needs a running container.
- Never containerise a purely static site; use Pages for it.
- When it is unclear which one fits, ask the user before doing anything.

### Static site flow (Pages)

1. Build the site if it has a build step (for example `npm run build`).
2. Find the output directory (`dist`, `build`, `public`, `out`, ...).
3. Pick the target: the active one in `.talvostate`, or a name the user gives (`--target`).
4. Reuse the saved company, or list them with `dorezuze companies` and let the user choose.
5. Bind the directory: `dorezuze pages init` (interactive) or `dorezuze pages init --no-input --company-id <id>`.
6. Upload: `dorezuze pages push`, with `--dir <output>` for a build output. Only changed files are sent; `.talvoignore` lists files to leave out.

Pages and stack state cannot share one `.talvostate` target: use separate targets (or directories) for them.

## Stack image platform

Every image is built for linux/amd64, also on ARM machines (Apple silicon included). Do not pin another platform in a Dockerfile or in the compose file.

## Project layouts

- **Single-image**: a `Dockerfile` at the project root; the compose service uses the image `app:latest`.
- **Multi-image**: one `Dockerfile` per subdirectory, up to two levels deep (for example `frontend/Dockerfile`, `services/api/Dockerfile`); each builds the image `app-<dirname>:latest`.

## Required flow

1. Choose the target (`--target <name>`, else the active target, else `default`).
2. Detect the layout: a root `Dockerfile` means single-image; Dockerfiles in subdirectories mean multi-image.
3. Make sure `docker-compose.talvo.yml` exists and references the planned images.
4. In multi-image mode, pick the frontend service: exactly one service publishes port 80.
5. Read `.talvostate`: when the target already has company, stack and SSH endpoint, no company or profile look-up is needed.
6. Run `dorezuze stacks init` only when the state is incomplete. Stack names are short, lower-case letters, digits and hyphens. Non-interactive examples:
   - `dorezuze stacks init --no-input --keep --company-id 12 --name my-app --profile-id 3`
   - `dorezuze stacks init --no-input --keep --stack-id 45`
7. Deploy: `dorezuze stacks push --no-input`.

## Stack environment files

- `dorezuze stacks push-env` uploads `.env` (default target) or `.env.<target>` and replaces the remote `.env` whole.
- Values the platform hides are shown as `talvo:hidden` or `__TALVO_HIDDEN__`; never upload such markers as real values.
- An environment-only change is applied with `dorezuze stacks up`.
- Examples: `dorezuze stacks push-env`, `dorezuze stacks push-env --target staging && dorezuze stacks up --target staging`.

## CI/CD targets

`dorezuze stacks setup-cicd` prepares a pipeline that builds and pushes the images and then calls the stack's pull endpoint. Each target gets its own endpoint secret. Choose the Skip trigger when the user keeps a custom pipeline and only needs the secrets.

### Endpoint names and workflow paths

| Target | Workflow file (GitHub, Forgejo) | Pull endpoint secret |
|---|---|---|
| default | `release.yml` | `PULL_ENDPOINT` |
| staging | `release-staging.yml` | `PULL_ENDPOINT_STAGING` |
| eu-west | `release-eu-west.yml` | `PULL_ENDPOINT_EU_2DWEST` |

| Provider | Workflow location | Secret usage |
|---|---|---|
| GitHub | `.github/workflows/release*.yml` | encrypted repository secret |
| Forgejo | `.forgejo/workflows/release*.yml` | repository secret |
| GitLab | `.gitlab-ci.yml` | project CI/CD variable |
| Bitbucket | `bitbucket-pipelines.yml` | repository variable |

GitLab and Bitbucket keep one pipeline file: further targets are merged into it as extra environments. GitLab needs a token with the `api` scope and a runner that can build images. Example: `dorezuze stacks setup-cicd --target staging`.

## State and repeat deploy behaviour

- `stacks init` stores company, stack, SSH endpoint and the image plan in the target of `.talvostate`.
- The active target is the one chosen with `dorezuze stacks set-target <name>`.
- Repeat deploys need no look-ups: just run `dorezuze stacks push --no-input`. Push is idempotent.
- `.talvostate` belongs in `.gitignore` (the program adds it).

## File generation rules

Single-image projects:
- `Dockerfile` at the root; the compose service `app` uses `image: app:latest`.
- Port 80 is published by exactly one service; `restart: unless-stopped` on every service.
- Backing services (databases, caches) use official images with named volumes; no bind mounts of the project directory.
- Check with a test build: `docker build --platform linux/amd64 .`

Multi-image projects:
- One service per Dockerfile, image `app-<dirname>:latest`; one frontend service publishes port 80.

```yaml
services:
  frontend:
    image: app-frontend:latest
    ports:
      - "80:3000"
    restart: unless-stopped
  api:
    image: app-api:latest
    restart: unless-stopped
  db:
    image: postgres:16
    volumes:
      - db-data:/var/lib/postgresql/data
    restart: unless-stopped
volumes:
  db-data:
```

## Review step (multi image)

`stacks push` shows the plan (image to directory) and asks for confirmation. The chosen frontend service is saved in the target and reused by later pushes.

## Interaction requirements

- Warn the user that tool calls may ask for their confirmation.
- Never guess between several IDs: ask.
- Before deploying, summarise target, company and profile.

## Output requirements

At the end, report:
- the target;
- the company ID;
- the profile ID, or "not required";
- the layout and the image list;
- the deploy command that was run;
- whether it succeeded;
- on failure, the next step to take.
)SKILL";
  return kText;
}

}  // namespace dz::commands::upkeep
