// The remote connection form, as the launchpad shows it.

export { RemoteForm } from "./RemoteForm";
